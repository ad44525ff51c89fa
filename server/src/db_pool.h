#pragma once

#include "sql.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace presentia::server {

// Connections for the store. SQLite: one connection behind one lock, so the store's steps run
// one at a time in this process. PostgreSQL: up to `max` connections handed to one caller each;
// the database's own constraints and row locks keep concurrent steps correct.
class ConnectionPool {
public:
    ConnectionPool(sql::Target target, size_t max);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool &) = delete;
    ConnectionPool &operator=(const ConnectionPool &) = delete;

    class Lease {
    public:
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&) = delete;
        ~Lease();
        sql::Connection &operator*() const { return *connection_; }
        sql::Connection *operator->() const { return connection_; }

    private:
        friend class ConnectionPool;
        Lease(ConnectionPool *pool, sql::Connection *connection, std::unique_lock<std::mutex> lock)
            : pool_(pool), connection_(connection), lock_(std::move(lock))
        {}
        ConnectionPool *pool_;
        sql::Connection *connection_;
        std::unique_lock<std::mutex> lock_; // SQLite: the one connection's lock
    };

    // Waits for a free connection; opens one while fewer than `max` are open. Throws
    // sql::Unavailable when the database cannot be reached.
    Lease acquire();
    const sql::Target &target() const { return target_; }

private:
    void release(sql::Connection *connection);

    const sql::Target target_;
    const size_t max_;
    std::mutex sqliteLock_;
    std::unique_ptr<sql::Connection> sqlite_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<sql::Connection>> idle_;
    size_t open_ = 0;
};

} // namespace presentia::server
