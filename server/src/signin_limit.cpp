#include "signin_limit.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace presentia::server {

namespace {

// Enough for every address and ID of a large company; beyond it the forgotten go first.
constexpr size_t kMaxEntries = 200000;

} // namespace

std::string addressGroup(const std::string &address)
{
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address(address, ec);
    if (ec || !parsed.is_v6())
        return address;
    auto v6 = parsed.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

std::string SignInLimiter::entryKey(Kind kind, const std::string &key)
{
    return kind == Address ? "address " + addressGroup(key) : "id " + key;
}

std::chrono::milliseconds SignInLimiter::wait(Kind kind, const std::string &key)
{
    const auto free = kind == Address ? limits_.freePerAddress : limits_.freePerId;
    const auto k = entryKey(kind, key);
    std::lock_guard lock(mutex_);
    const auto at = now();
    const auto it = entries_.find(k);
    if (it == entries_.end())
        return {};
    if (at - it->second.last > limits_.forgetAfter) {
        entries_.erase(it);
        return {};
    }
    if (it->second.failures < free || at >= it->second.nextAllowed)
        return {};
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.nextAllowed - at);
}

void SignInLimiter::failed(Kind kind, const std::string &key)
{
    const auto free = kind == Address ? limits_.freePerAddress : limits_.freePerId;
    const auto longest = kind == Address ? limits_.maxAddressDelay : limits_.maxIdDelay;
    const auto k = entryKey(kind, key);
    std::lock_guard lock(mutex_);
    const auto at = now();
    if (entries_.size() >= kMaxEntries)
        prune(at);
    auto &e = entries_[k];
    if (e.failures > 0 && at - e.last > limits_.forgetAfter)
        e = Entry{};
    ++e.failures;
    e.last = at;
    if (e.failures >= free) {
        const auto doublings = std::min<size_t>(e.failures - free, 30);
        auto delay = limits_.firstDelay;
        for (size_t i = 0; i < doublings && delay < longest; ++i)
            delay *= 2;
        e.nextAllowed = at + std::min(delay, longest);
    }
}

void SignInLimiter::succeeded(Kind kind, const std::string &key)
{
    const auto k = entryKey(kind, key);
    std::lock_guard lock(mutex_);
    entries_.erase(k);
}

void SignInLimiter::prune(Clock::time_point at)
{
    std::erase_if(entries_, [&](const auto &kv) { return at - kv.second.last > limits_.forgetAfter; });
    // Still full: those not being held back go, and if that is not enough, all of them, so a
    // flood of new keys can never grow memory without end.
    if (entries_.size() >= kMaxEntries)
        std::erase_if(entries_, [&](const auto &kv) { return kv.second.nextAllowed <= at; });
    if (entries_.size() >= kMaxEntries)
        entries_.clear();
}

} // namespace presentia::server
