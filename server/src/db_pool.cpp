#include "db_pool.h"

#include <utility>

namespace presentia::server {

ConnectionPool::ConnectionPool(sql::Target target, size_t max) : target_(std::move(target)), max_(max ? max : 1)
{
    if (target_.engine == sql::Engine::SQLite)
        sqlite_ = std::make_unique<sql::Connection>(target_);
}

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease::Lease(Lease &&other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), connection_(std::exchange(other.connection_, nullptr)),
      lock_(std::move(other.lock_))
{}

ConnectionPool::Lease::~Lease()
{
    if (pool_ && !lock_.owns_lock())
        pool_->release(connection_);
}

ConnectionPool::Lease ConnectionPool::acquire()
{
    if (sqlite_)
        return Lease(this, sqlite_.get(), std::unique_lock(sqliteLock_));
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !idle_.empty() || open_ < max_; });
    if (!idle_.empty()) {
        auto *c = idle_.back().release();
        idle_.pop_back();
        return Lease(this, c, {});
    }
    ++open_;
    lock.unlock();
    try {
        auto c = std::make_unique<sql::Connection>(target_);
        return Lease(this, c.release(), {});
    } catch (...) {
        lock.lock();
        --open_;
        freed_.notify_one();
        throw;
    }
}

void ConnectionPool::release(sql::Connection *connection)
{
    std::unique_ptr<sql::Connection> owned(connection);
    std::lock_guard lock(mutex_);
    // A connection the server dropped is closed; the next caller opens a fresh one.
    if (owned->healthy())
        idle_.push_back(std::move(owned));
    else
        --open_;
    freed_.notify_one();
}

} // namespace presentia::server
