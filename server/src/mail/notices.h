#pragma once

// What the service tells people by e-mail, and the one sender that works through the queue:
// approvers hear of each new request of their team, employees of the decision on theirs, and
// each manager gets a morning digest of the team.

#include "mail/smtp.h"
#include "store.h"
#include "timeutil.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace presentia::server::mail {

struct MailSettings {
    SmtpSettings smtp;
    // The console's address as people open it ("https://console.example.com:8444"), for links;
    // empty: the mails name the page instead.
    std::string consoleUrl;
    // The company-local minute of the day at which the digests go; none: no digest.
    std::optional<int> digestMinute = 8 * 60 + 30;
    // A message that could not go is tried again after this, doubled each time, at most an hour.
    std::chrono::seconds retryAfter{60};
    // After this long a message that still cannot go is given up (kept, marked failed, logged).
    std::chrono::hours giveUpAfter{72};
    bool enabled() const { return !smtp.server.empty(); }
};

// Everything here only queues (a few rows in the database) and never throws to its caller: a
// notice that cannot even be queued is logged, and the request it is about goes on.
class Mailer {
public:
    Mailer(Store &store, MailSettings settings, Clock clock);
    ~Mailer();
    Mailer(const Mailer &) = delete;
    Mailer &operator=(const Mailer &) = delete;

    // The sender thread: sends what is due, queues the digests when their time comes, and
    // sleeps until the next message is due or wake() is called.
    void start();
    void stop();
    void wake();

    void leaveRequested(std::int64_t leaveId);
    // Held back for `hold`, the time in which an approval may still be undone.
    void leaveDecided(std::int64_t leaveId, std::chrono::seconds hold);
    // An undone approval: its mail, not yet sent, is dropped.
    void decisionWithdrawn(std::int64_t leaveId);

    // One round of the sender's work now; also for the tests. The messages sent.
    size_t deliverDue();
    // Queues today's digests once their time has come; the number queued.
    size_t queueDigests();

    const MailSettings &settings() const { return settings_; }

private:
    void run();
    std::string link(const std::string &pathAndQuery) const;

    Store &store_;
    MailSettings settings_;
    Clock clock_;
    std::mutex mutex_;
    std::condition_variable wakeUp_;
    bool stopping_ = false;
    bool woken_ = false;
    std::mutex digestMutex_;
    std::string digestsDoneFor_; // the company day whose digests were queued
    std::thread worker_;
};

} // namespace presentia::server::mail
