#pragma once

#include "store.h"
#include "timeutil.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace presentia::server {

// Group commit of status posts and screen events. Posts wait at most `window` (or until
// `maxPosts` have come) to be committed together through the store by one flushing thread; a
// window of 0 commits whatever is waiting as soon as the thread is free. Each post is settled
// only after its batch committed, so an answered post is a stored one. While a batch is being
// written the next one gathers.
class WriteBatcher {
public:
    struct Limits {
        std::chrono::microseconds window{2000};
        size_t maxPosts = 256;
        // The time a session's use is judged by.
        Clock clock = systemNow;
    };

    WriteBatcher(Store &store, Limits limits);
    ~WriteBatcher();
    WriteBatcher(const WriteBatcher &) = delete;
    WriteBatcher &operator=(const WriteBatcher &) = delete;

    // A post made in a session's name: the session is looked up in the batch's own transaction,
    // so an answered "stored" means its session still existed when the post was committed.
    struct Session {
        std::string tokenHash;
        // The employee the post's user_id field names; must be the session's.
        std::int64_t claimedUser = 0;
    };
    enum class Verdict {
        Stored,
        NotStored,       // the batch could not be stored, or the service is stopping
        Unauthenticated, // no such session (unknown, or ended)
        OtherUser,       // the session is another employee's
    };
    using Settled = std::function<void(Verdict)>;
    // Return at once; `settled` runs once on the flushing thread after the batch's transaction
    // (NotStored at once while stopping). It must not block or add posts. Only Stored posts are
    // written.
    void addStatus(Session who, bool active, TimePoint at, Settled settled);
    void addScreenEvent(Session who, bool screenOn, TimePoint at, Settled settled);
    // Writes nothing: the session is looked up with the batch, and `settled` hears Stored when it
    // exists and is the claimed employee's (a claimed employee of 0 is anyone's).
    void checkSession(Session who, Settled settled);

    struct Counters {
        std::uint64_t batches = 0;
        std::uint64_t posts = 0;
        std::uint64_t failedBatches = 0;
    };
    Counters counters() const;

private:
    void submit(TrackingPost post, Settled settled);
    void flushLoop();

    Store &store_;
    const Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable work_; // the flusher: a batch began or filled, or stop
    // The batch gathering: its posts, and what to tell each.
    std::vector<TrackingPost> posts_;
    std::vector<Settled> settled_;
    std::chrono::steady_clock::time_point opened_;
    bool stopping_ = false;
    Counters counters_;
    std::thread flusher_;
};

} // namespace presentia::server
