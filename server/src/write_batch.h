#pragma once

#include "store.h"
#include "timeutil.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace presentia::server {

struct StatusPost {
    std::int64_t user = 0;
    bool active = false;
    TimePoint at;
};

struct ScreenEventPost {
    std::int64_t user = 0;
    bool screenOn = false;
    TimePoint at;
};

// What a batch adds to one employee's company day: counts add, and the report with the latest
// time (the higher status on a tie) is the last one, so neither the order of the posts inside
// a batch nor the order in which batches commit changes the stored row.
struct StatusDelta {
    std::int64_t user = 0;
    std::string day;
    std::int64_t active = 0;
    std::int64_t idle = 0;
    int lastStatus = 0;
    std::int64_t lastAtMs = 0;
    // The same counts per company-local hour of the day.
    std::array<std::int64_t, 24> activeByHour{};
    std::array<std::int64_t, 24> idleByHour{};
};

// One delta per (employee, day), sorted by that key: every writer takes the rows' locks in the
// same order, so two processes writing overlapping batches never wait on each other in a cycle.
std::vector<StatusDelta> aggregateStatus(const std::vector<StatusPost> &posts);

// Within the caller's transaction: one multi-row upsert per chunk of the sorted deltas (the days,
// then their hours, both in key order), and one multi-row insert per chunk of the events.
void upsertStatusDeltas(sql::Connection &db, const std::vector<StatusDelta> &deltas);
void insertScreenEvents(sql::Connection &db, const std::vector<ScreenEventPost> &events);

// The employee behind each of `tokenHashes` (distinct) whose session still exists, within the
// caller's transaction. On PostgreSQL the sessions found stay locked to its end, so a session
// cannot end (sign-in elsewhere, device released, unique ID replaced) between the look-up and
// the commit of what was written in its name.
std::map<std::string, std::int64_t> lookUpSessions(sql::Connection &db, const std::vector<std::string> &tokenHashes,
                                                   const SessionAge &age, TimePoint now);

// Thrown to every post of a batch whose transaction failed; none of them is stored.
class BatchFailed : public StoreError {
public:
    using StoreError::StoreError;
};

// Group commit of status posts and screen events. Posts wait at most `window` (or until
// `maxPosts` have come) to be written together in one transaction by one flushing thread; each
// is done (the caller returns, or its completion runs) only after its batch committed, so an
// answered post is a stored one. While a batch is being written the next one gathers.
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

    // Return once stored; throw BatchFailed when the batch could not be.
    void addStatus(std::int64_t user, bool active, TimePoint at);
    void addScreenEvent(std::int64_t user, bool screenOn, TimePoint at);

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
    struct Post;
    struct Batch;
    template<class Add>
    void submit(Add &&add);
    void submitLater(Post post, Settled settled);
    // Adds to the gathering batch under the lock; the batch, or null while stopping.
    template<class Add>
    std::shared_ptr<Batch> enqueue(Add &&add);
    void flushLoop();
    // The batch's writes, within its transaction: what became of each post.
    std::vector<Verdict> write(sql::Connection &db, const std::vector<Post> &posts) const;

    Store &store_;
    const Limits limits_;
    mutable std::mutex mutex_;
    std::condition_variable work_;     // the flusher: a batch began or filled, or stop
    std::condition_variable finished_; // the callers: a batch was written or failed
    std::shared_ptr<Batch> current_;
    bool stopping_ = false;
    Counters counters_;
    std::thread flusher_;
};

} // namespace presentia::server
