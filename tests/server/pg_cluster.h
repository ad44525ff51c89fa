#pragma once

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

} // namespace presentia::server::testing
