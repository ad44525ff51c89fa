#pragma once

#include "sql.h"

#include <QString>
#include <QTest>

#include <string>

namespace presentia::server::testing {

// For tests that run on both engines: the rows "sqlite" and "postgresql" of an "engine" column,
// and a fresh database of the row's engine (a new SQLite file in `folder`, or a new database
// on the shared cluster; an empty location when PostgreSQL is missing, `why` saying what).
void engineRows();
sql::Target freshDatabase(const QString &engine, const QString &folder, std::string *why);

} // namespace presentia::server::testing

// The current row's fresh database as `target`; the row is skipped when PostgreSQL is missing.
#define PRESENTIA_FRESH_DATABASE(target, folder)                                                                       \
    QFETCH(QString, engine);                                                                                           \
    std::string target##Missing;                                                                                       \
    const auto target = presentia::server::testing::freshDatabase(engine, folder, &target##Missing);                   \
    if (target.location.empty())                                                                                       \
    QSKIP(target##Missing.c_str())
