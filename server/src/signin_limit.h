#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace presentia::server {

struct SignInLimits {
    // Wrong sign-ins allowed without delay, from one address and for one attempted unique ID.
    size_t freePerAddress = 20;
    size_t freePerId = 5;
    // Then each further one waits this long, doubled after every failure, up to `maxDelay`.
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds maxDelay{15 * 60 * 1000};
    // Failures are forgotten this long after the last one.
    std::chrono::milliseconds forgetAfter{60 * 60 * 1000};
};

// Wrong sign-ins counted per key (a client address, an attempted ID) with growing delays.
class SignInLimiter {
public:
    explicit SignInLimiter(SignInLimits limits) : limits_(limits) {}

    // How long the key must still wait before its next attempt; zero when it may try now.
    std::chrono::milliseconds wait(const std::string &key, size_t freeAttempts);
    void failed(const std::string &key, size_t freeAttempts);
    void succeeded(const std::string &key);

    const SignInLimits &limits() const { return limits_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        size_t failures = 0;
        Clock::time_point last{};
        Clock::time_point nextAllowed{};
    };
    void prune(Clock::time_point now);

    SignInLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace presentia::server
