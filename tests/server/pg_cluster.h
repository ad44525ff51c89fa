#pragma once

#include "sqlite.h"

#include <QString>
#include <QTest>

#include <string>

namespace presentia::server::testing {

// A throwaway PostgreSQL 15 on a Unix socket in a temporary folder, started on first use and
// shared by the whole test executable; stopped and removed when the executable ends.
class PgCluster {
public:
    // Null when the PostgreSQL 15 server binaries are not installed; `why` says what is missing.
    static PgCluster *shared(std::string *why = nullptr);

    // A fresh, empty database on the cluster; its libpq URL.
    std::string createDatabase();
    std::string socketDir() const { return dir_; }

    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

private:
    PgCluster() = default;
    bool start(std::string *why);

    std::string dir_;
    bool asPostgres_ = false;
    bool running_ = false;
    int next_ = 0;
};

// For tests that run on both engines: the rows "sqlite" and "postgresql" of an "engine" column,
// and a fresh database of the row's engine (a new SQLite file in `folder`, or a new database
// on the shared cluster; an empty location when PostgreSQL is missing, `why` saying what).
void engineRows();
sql::Target freshDatabase(const QString &engine, const QString &folder, std::string *why);

} // namespace presentia::server::testing

// The current row's fresh database as `target`; the row is skipped when PostgreSQL is missing.
#define PRESENTIA_FRESH_DATABASE(target, folder)                                                                  \
    QFETCH(QString, engine);                                                                                     \
    std::string target##Missing;                                                                                 \
    const auto target = presentia::server::testing::freshDatabase(engine, folder, &target##Missing);             \
    if (target.location.empty())                                                                                 \
    QSKIP(target##Missing.c_str())
