#include "write_batch.h"

#include "log.h"

#include <utility>

namespace presentia::server {

namespace {

WriteBatcher::Verdict verdictOf(TrackingVerdict v)
{
    switch (v) {
    case TrackingVerdict::Stored:
        return WriteBatcher::Verdict::Stored;
    case TrackingVerdict::Unauthenticated:
        return WriteBatcher::Verdict::Unauthenticated;
    case TrackingVerdict::OtherUser:
        return WriteBatcher::Verdict::OtherUser;
    }
    return WriteBatcher::Verdict::NotStored;
}

} // namespace

WriteBatcher::WriteBatcher(Store &store, Limits limits) : store_(store), limits_(limits)
{
    flusher_ = std::thread([this] { flushLoop(); });
}

WriteBatcher::~WriteBatcher()
{
    {
        // Set under the lock so that the flusher cannot test its condition, miss the notification
        // and then sleep on.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    // The flusher writes what has already gathered before it returns, so this can take as long as
    // a last transaction.
    flusher_.join();
}

void WriteBatcher::submit(TrackingPost post, Settled settled)
{
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            // Room first, so a failed allocation leaves the post in neither list.
            if (posts_.size() == posts_.capacity() || settled_.size() == settled_.capacity()) {
                const size_t room = 2 * posts_.size() + 16;
                posts_.reserve(room);
                settled_.reserve(room);
            }
            posts_.push_back(std::move(post));
            settled_.push_back(std::move(settled));
            const size_t size = posts_.size();
            if (size == 1)
                opened_ = std::chrono::steady_clock::now();
            if (size == 1 || size >= limits_.maxPosts)
                work_.notify_one();
            return;
        }
    }
    settled(Verdict::NotStored);
}

void WriteBatcher::addStatus(Session who, bool active, TimePoint at, Settled settled)
{
    submit({TrackingPost::Kind::Status, active, who.claimedUser, at, std::move(who.tokenHash)}, std::move(settled));
}

void WriteBatcher::addScreenEvent(Session who, bool screenOn, TimePoint at, Settled settled)
{
    submit({TrackingPost::Kind::ScreenEvent, screenOn, who.claimedUser, at, std::move(who.tokenHash)},
           std::move(settled));
}

void WriteBatcher::checkSession(Session who, Settled settled)
{
    submit({TrackingPost::Kind::SessionCheck, false, who.claimedUser, {}, std::move(who.tokenHash)},
           std::move(settled));
}

WriteBatcher::Counters WriteBatcher::counters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

void WriteBatcher::flushLoop()
{
    std::vector<TrackingPost> posts;
    std::vector<Settled> settled;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || !posts_.empty(); });
        if (posts_.empty())
            return; // stopping with nothing left
        // A batch that gathered while the last one was written may be due already; with a
        // window of 0 it always is.
        work_.wait_until(lock, opened_ + limits_.window,
                         [&] { return stopping_ || posts_.size() >= limits_.maxPosts; });
        posts.swap(posts_);
        settled.swap(settled_);
        lock.unlock();
        bool failed = false;
        std::vector<TrackingVerdict> verdicts;
        try {
            verdicts = store_.commitTrackingBatch(posts, limits_.clock());
        } catch (const std::exception &e) {
            failed = true;
            logForClient("write batch",
                         "could not store a batch of " + std::to_string(posts.size())
                             + " post(s): " + printable(e.what()),
                         LogLevel::Error);
        }
        lock.lock();
        ++counters_.batches;
        counters_.posts += posts.size();
        counters_.failedBatches += failed ? 1 : 0;
        // Off the lock: posts keep gathering for the next batch meanwhile.
        lock.unlock();
        for (size_t i = 0; i < settled.size(); ++i) {
            try {
                settled[i](failed ? Verdict::NotStored : verdictOf(verdicts[i]));
            } catch (const std::exception &e) {
                logError(std::string("a stored post could not be answered: ") + printable(e.what()));
            }
        }
        // Emptied but kept, capacity and all, for the batch after next.
        posts.clear();
        settled.clear();
        lock.lock();
    }
}

} // namespace presentia::server
