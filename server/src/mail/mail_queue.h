#pragma once

// Mail waiting to go, kept in the service's database: it survives a restart, and a message is
// taken by one sender at a time, also with several service processes on one database.

#include "store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace presentia::server::mail {

struct QueuedMail {
    std::int64_t id = 0;
    std::string recipient;
    std::string subject;
    std::string body;
    int attempts = 0; // this one included, once taken
    TimePoint createdAt;
    std::optional<TimePoint> sentAt;
    std::optional<TimePoint> failedAt;
    std::string lastError;
};

// Queues a message due now. With a key, a message of that key queued before (sent or not) wins
// and this one is dropped: false.
bool enqueue(Store &store, const std::string &recipient, const std::string &subject, const std::string &body,
             const std::optional<std::string> &key, TimePoint now);
// The same, not sent before `due`.
bool enqueue(Store &store, const std::string &recipient, const std::string &subject, const std::string &body,
             const std::optional<std::string> &key, TimePoint now, TimePoint due);
// Removes the message of this key unless it went already.
bool dropUnsent(Store &store, const std::string &key);
// Takes at most `limit` messages that are due, for `lease`: a sender that dies while sending
// leaves them to be taken again after it.
std::vector<QueuedMail> takeDue(Store &store, TimePoint now, std::chrono::milliseconds lease, size_t limit);
void markSent(Store &store, std::int64_t id, TimePoint now);
void retryAt(Store &store, std::int64_t id, TimePoint when, const std::string &error);
void markFailed(Store &store, std::int64_t id, TimePoint now, const std::string &error);
// When the next waiting message is due; none when nothing waits.
std::optional<TimePoint> nextDue(Store &store);
// Every message, newest first, for the administrator and the tests.
std::vector<QueuedMail> allMail(Store &store);

} // namespace presentia::server::mail
