#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace presentia::server {

struct SignInLimits {
    // Wrong sign-ins allowed without delay, from one address and for one attempted ID or account.
    size_t freePerAddress = 20;
    size_t freePerId = 5;
    // Then each further one waits this long, doubled after every failure, up to the longest hold
    // of its kind. An address holds back only a little: colleagues behind one office address
    // share it, and a right ID must still get through; an ID is held back for long, since its
    // guesses may come from anywhere.
    std::chrono::milliseconds firstDelay{1000};
    std::chrono::milliseconds maxAddressDelay{8 * 1000};
    std::chrono::milliseconds maxIdDelay{15 * 60 * 1000};
    // Failures are forgotten this long after the last one.
    std::chrono::milliseconds forgetAfter{60 * 60 * 1000};
    // What the delays are measured on; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now{};
};

// The part of a client address that one network holds: an IPv4 address, or an IPv6 /64 (one
// home or office gets a whole /64). IPv4 seen through a dual-stack socket counts as IPv4.
std::string addressGroup(const std::string &address);

// Wrong sign-ins counted per client address group and per attempted ID, with growing delays.
class SignInLimiter {
public:
    enum Kind { Address, Id };

    explicit SignInLimiter(SignInLimits limits) : limits_(std::move(limits)) {}

    // How long the key must still wait before its next attempt; zero when it may try now. An
    // address is given as the client sent from; it is grouped here.
    std::chrono::milliseconds wait(Kind kind, const std::string &key);
    void failed(Kind kind, const std::string &key);
    void succeeded(Kind kind, const std::string &key);

    const SignInLimits &limits() const { return limits_; }

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        size_t failures = 0;
        Clock::time_point last{};
        Clock::time_point nextAllowed{};
    };
    Clock::time_point now() const { return limits_.now ? limits_.now() : Clock::now(); }
    static std::string entryKey(Kind kind, const std::string &key);
    void prune(Clock::time_point now);

    SignInLimits limits_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace presentia::server
