#include "signin_limit.h"

#include <algorithm>

namespace presentia::server {

namespace {

// Enough for every address and ID of a large company; beyond it the forgotten go first.
constexpr size_t kMaxEntries = 200000;

} // namespace

std::chrono::milliseconds SignInLimiter::wait(const std::string &key, size_t freeAttempts)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    const auto it = entries_.find(key);
    if (it == entries_.end())
        return {};
    if (now - it->second.last > limits_.forgetAfter) {
        entries_.erase(it);
        return {};
    }
    if (it->second.failures < freeAttempts || now >= it->second.nextAllowed)
        return {};
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.nextAllowed - now);
}

void SignInLimiter::failed(const std::string &key, size_t freeAttempts)
{
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (entries_.size() >= kMaxEntries)
        prune(now);
    auto &e = entries_[key];
    if (e.failures > 0 && now - e.last > limits_.forgetAfter)
        e = Entry{};
    ++e.failures;
    e.last = now;
    if (e.failures >= freeAttempts) {
        const auto doublings = std::min<size_t>(e.failures - freeAttempts, 30);
        auto delay = limits_.firstDelay;
        for (size_t i = 0; i < doublings && delay < limits_.maxDelay; ++i)
            delay *= 2;
        e.nextAllowed = now + std::min(delay, limits_.maxDelay);
    }
}

void SignInLimiter::succeeded(const std::string &key)
{
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

void SignInLimiter::prune(Clock::time_point now)
{
    std::erase_if(entries_, [&](const auto &kv) { return now - kv.second.last > limits_.forgetAfter; });
    // Still full: those not being held back go, and if that is not enough, all of them, so a
    // flood of new keys can never grow memory without end.
    if (entries_.size() >= kMaxEntries)
        std::erase_if(entries_, [&](const auto &kv) { return kv.second.nextAllowed <= now; });
    if (entries_.size() >= kMaxEntries)
        entries_.clear();
}

} // namespace presentia::server
