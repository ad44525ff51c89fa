#include "write_batch.h"

#include "log.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

namespace presentia::server {

namespace {

// Rows per statement come in powers of two up to this, so a batch of any size needs at most a
// few statements and the connection caches only a handful of texts.
constexpr size_t kMaxRowsPerStatement = 64;

std::string valuesList(size_t rows, size_t columns)
{
    std::string row = "(";
    for (size_t c = 0; c < columns; ++c)
        row += c ? ", ?" : "?";
    row += ")";
    std::string out;
    for (size_t r = 0; r < rows; ++r) {
        if (r)
            out += ", ";
        out += row;
    }
    return out;
}

// The SQL text for `rows` rows, one per power of two, made once.
template<class Make>
const std::string &textFor(size_t rows, std::array<std::string, 7> &texts, std::once_flag &once, Make make)
{
    std::call_once(once, [&] {
        for (size_t i = 0; i < texts.size(); ++i)
            texts[i] = make(size_t(1) << i);
    });
    size_t i = 0;
    while ((size_t(1) << i) < rows)
        ++i;
    return texts[i];
}

const std::string &statusText(size_t rows)
{
    static std::array<std::string, 7> texts;
    static std::once_flag once;
    return textFor(rows, texts, once, [](size_t n) {
        // Counts add; last_status and last_at move only forward in time, so the row ends the
        // same whichever batch commits first.
        return "INSERT INTO status_days(user_id, day, active_reports, idle_reports, last_status, last_at) VALUES "
               + valuesList(n, 6)
               + " ON CONFLICT(user_id, day) DO UPDATE SET"
                 " active_reports = status_days.active_reports + excluded.active_reports,"
                 " idle_reports = status_days.idle_reports + excluded.idle_reports,"
                 " last_status = CASE WHEN excluded.last_at > status_days.last_at"
                 " OR (excluded.last_at = status_days.last_at AND excluded.last_status > status_days.last_status)"
                 " THEN excluded.last_status ELSE status_days.last_status END,"
                 " last_at = CASE WHEN excluded.last_at > status_days.last_at"
                 " THEN excluded.last_at ELSE status_days.last_at END";
    });
}

const std::string &hourText(size_t rows)
{
    static std::array<std::string, 7> texts;
    static std::once_flag once;
    return textFor(rows, texts, once, [](size_t n) {
        return "INSERT INTO status_hours(user_id, day, hour, active_reports, idle_reports) VALUES " + valuesList(n, 5)
               + " ON CONFLICT(user_id, day, hour) DO UPDATE SET"
                 " active_reports = status_hours.active_reports + excluded.active_reports,"
                 " idle_reports = status_hours.idle_reports + excluded.idle_reports";
    });
}

int companyHour(TimePoint t)
{
    const auto local = t + kCompanyUtcOffset;
    return int(std::chrono::floor<std::chrono::hours>(local - std::chrono::floor<std::chrono::days>(local)).count());
}

struct HourRow {
    std::int64_t user = 0;
    const std::string *day = nullptr;
    int hour = 0;
    std::int64_t active = 0;
    std::int64_t idle = 0;
};

const std::string &eventText(size_t rows)
{
    static std::array<std::string, 7> texts;
    static std::once_flag once;
    return textFor(rows, texts, once, [](size_t n) {
        return "INSERT INTO screen_events(user_id, screen_on, at) VALUES " + valuesList(n, 3);
    });
}

// The largest power of two that is at most `left` and kMaxRowsPerStatement.
size_t chunkFor(size_t left)
{
    size_t n = kMaxRowsPerStatement;
    while (n > left)
        n /= 2;
    return n;
}

} // namespace

std::vector<StatusDelta> aggregateStatus(const std::vector<StatusPost> &posts)
{
    std::map<std::pair<std::int64_t, std::string>, StatusDelta> byKey;
    for (const auto &p : posts) {
        const auto day = dayText(companyDate(p.at));
        auto &d = byKey[{p.user, day}];
        const int status = p.active ? 1 : 2;
        const auto at = toMillis(p.at);
        if (d.user == 0) {
            d.user = p.user;
            d.day = day;
            d.lastStatus = status;
            d.lastAtMs = at;
        } else if (at > d.lastAtMs || (at == d.lastAtMs && status > d.lastStatus)) {
            d.lastStatus = status;
            d.lastAtMs = at;
        }
        (p.active ? d.active : d.idle) += 1;
        (p.active ? d.activeByHour : d.idleByHour)[size_t(companyHour(p.at))] += 1;
    }
    std::vector<StatusDelta> out;
    out.reserve(byKey.size());
    for (auto &[key, d] : byKey)
        out.push_back(std::move(d));
    return out;
}

void upsertStatusDeltas(sql::Connection &db, const std::vector<StatusDelta> &deltas)
{
    for (size_t at = 0; at < deltas.size();) {
        const size_t n = chunkFor(deltas.size() - at);
        auto st = db.prepare(statusText(n));
        for (size_t i = 0; i < n; ++i) {
            const auto &d = deltas[at + i];
            const int p = int(i) * 6;
            st.bind(p + 1, d.user)
                .bind(p + 2, d.day)
                .bind(p + 3, d.active)
                .bind(p + 4, d.idle)
                .bind(p + 5, d.lastStatus)
                .bind(p + 6, d.lastAtMs);
        }
        st.run();
        at += n;
    }

    // Deltas come sorted by (employee, day) and hours ascend inside each, so the hour rows are
    // locked in key order too.
    std::vector<HourRow> hours;
    for (const auto &d : deltas)
        for (int h = 0; h < 24; ++h)
            if (d.activeByHour[size_t(h)] || d.idleByHour[size_t(h)])
                hours.push_back({d.user, &d.day, h, d.activeByHour[size_t(h)], d.idleByHour[size_t(h)]});
    for (size_t at = 0; at < hours.size();) {
        const size_t n = chunkFor(hours.size() - at);
        auto st = db.prepare(hourText(n));
        for (size_t i = 0; i < n; ++i) {
            const auto &r = hours[at + i];
            const int p = int(i) * 5;
            st.bind(p + 1, r.user).bind(p + 2, *r.day).bind(p + 3, r.hour).bind(p + 4, r.active).bind(p + 5, r.idle);
        }
        st.run();
        at += n;
    }
}

void insertScreenEvents(sql::Connection &db, const std::vector<ScreenEventPost> &events)
{
    for (size_t at = 0; at < events.size();) {
        const size_t n = chunkFor(events.size() - at);
        auto st = db.prepare(eventText(n));
        for (size_t i = 0; i < n; ++i) {
            const auto &e = events[at + i];
            const int p = int(i) * 3;
            st.bind(p + 1, e.user).bind(p + 2, e.screenOn ? 1 : 0).bind(p + 3, toMillis(e.at));
        }
        st.run();
        at += n;
    }
}

struct WriteBatcher::Post {
    enum class Kind : unsigned char { Status, ScreenEvent, SessionCheck };
    Kind kind = Kind::Status;
    bool flag = false; // active, or screen on
    std::int64_t user = 0;
    TimePoint at;
    std::string tokenHash; // empty: `user` is already the signed-in employee
};

struct WriteBatcher::Batch {
    std::vector<Post> posts;
    // One per post; empty for a post whose caller waits for `done`.
    std::vector<WriteBatcher::Settled> completions;
    std::chrono::steady_clock::time_point opened;
    bool done = false;
    bool failed = false;

    size_t size() const { return posts.size(); }
};

namespace {

bool isTokenHash(const std::string &hash)
{
    return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

} // namespace

std::map<std::string, std::int64_t> lookUpSessions(sql::Connection &db, const std::vector<std::string> &tokenHashes,
                                                   const SessionAge &age, TimePoint now)
{
    std::map<std::string, std::int64_t> found;
    std::vector<std::string> stale;
    auto take = [&](const std::string &hash, std::int64_t user, std::int64_t lastUsed) {
        if (age.expired(lastUsed, now))
            return;
        found.emplace(hash, user);
        if (age.stale(lastUsed, now))
            stale.push_back(hash);
    };
    if (db.engine() == sql::Engine::PostgreSQL) {
        // One round trip for the whole batch. KEY SHARE is the weakest lock that a DELETE waits for.
        std::string array = "{";
        for (const auto &hash : tokenHashes) {
            // Only hex digests go into the array text, so no value can change its shape.
            if (!isTokenHash(hash))
                continue;
            if (array.size() > 1)
                array += ',';
            array += hash;
        }
        array += '}';
        if (array.size() == 2)
            return found;
        auto st = db.prepare(
            "SELECT hash, user_id, last_used_at FROM tokens WHERE hash = ANY(CAST(? AS TEXT[])) FOR KEY SHARE");
        st.bind(1, array);
        while (st.step())
            take(st.text(0), st.integer(1), st.integer(2));
    } else {
        // SQLite is in-process and its write transaction already holds out every other writer.
        for (const auto &hash : tokenHashes) {
            auto st = db.prepare("SELECT user_id, last_used_at FROM tokens WHERE hash = ?");
            if (st.bind(1, hash).step())
                take(hash, st.integer(0), st.integer(1));
        }
    }
    std::sort(stale.begin(), stale.end());
    touchSessions(db, stale, now);
    return found;
}

WriteBatcher::WriteBatcher(Store &store, Limits limits)
    : store_(store), limits_(limits), current_(std::make_shared<Batch>())
{
    flusher_ = std::thread([this] { flushLoop(); });
}

WriteBatcher::~WriteBatcher()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    flusher_.join();
}

template<class Add>
std::shared_ptr<WriteBatcher::Batch> WriteBatcher::enqueue(Add &&add)
{
    // Called with mutex_ held.
    if (stopping_)
        return nullptr;
    auto batch = current_;
    add(*batch);
    const size_t size = batch->size();
    if (size == 1)
        batch->opened = std::chrono::steady_clock::now();
    if (size == 1 || size >= limits_.maxPosts)
        work_.notify_one();
    return batch;
}

template<class Add>
void WriteBatcher::submit(Add &&add)
{
    std::unique_lock lock(mutex_);
    const auto batch = enqueue(add);
    if (!batch)
        throw BatchFailed("the service is stopping");
    finished_.wait(lock, [&] { return batch->done; });
    if (batch->failed)
        throw BatchFailed("the batch could not be stored");
}

void WriteBatcher::addStatus(std::int64_t user, bool active, TimePoint at)
{
    submit([&](Batch &b) { b.posts.push_back({Post::Kind::Status, active, user, at, {}}); });
}

void WriteBatcher::addScreenEvent(std::int64_t user, bool screenOn, TimePoint at)
{
    submit([&](Batch &b) { b.posts.push_back({Post::Kind::ScreenEvent, screenOn, user, at, {}}); });
}

void WriteBatcher::submitLater(Post post, Settled settled)
{
    std::unique_lock lock(mutex_);
    const auto batch = enqueue([&](Batch &b) {
        // Room first, so a failed push leaves the post in neither list.
        b.completions.reserve(b.posts.size() + 1);
        b.posts.push_back(std::move(post));
        b.completions.resize(b.posts.size());
        b.completions.back() = std::move(settled);
    });
    lock.unlock();
    if (!batch)
        settled(Verdict::NotStored);
}

void WriteBatcher::addStatus(Session who, bool active, TimePoint at, Settled settled)
{
    submitLater({Post::Kind::Status, active, who.claimedUser, at, std::move(who.tokenHash)}, std::move(settled));
}

void WriteBatcher::addScreenEvent(Session who, bool screenOn, TimePoint at, Settled settled)
{
    submitLater({Post::Kind::ScreenEvent, screenOn, who.claimedUser, at, std::move(who.tokenHash)}, std::move(settled));
}

void WriteBatcher::checkSession(Session who, Settled settled)
{
    submitLater({Post::Kind::SessionCheck, false, who.claimedUser, {}, std::move(who.tokenHash)}, std::move(settled));
}

std::vector<WriteBatcher::Verdict> WriteBatcher::write(sql::Connection &db, const std::vector<Post> &posts) const
{
    std::vector<std::string> hashes;
    for (const auto &p : posts)
        if (!p.tokenHash.empty())
            hashes.push_back(p.tokenHash);
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    const auto sessions = hashes.empty() ? std::map<std::string, std::int64_t>()
                                         : lookUpSessions(db, hashes, store_.sessionAge(), limits_.clock());

    std::vector<Verdict> verdicts(posts.size(), Verdict::Stored);
    std::vector<StatusPost> statuses;
    std::vector<ScreenEventPost> events;
    for (size_t i = 0; i < posts.size(); ++i) {
        const auto &p = posts[i];
        if (!p.tokenHash.empty()) {
            const auto session = sessions.find(p.tokenHash);
            if (session == sessions.end()) {
                verdicts[i] = Verdict::Unauthenticated;
                continue;
            }
            if (session->second != p.user && !(p.kind == Post::Kind::SessionCheck && p.user == 0)) {
                verdicts[i] = Verdict::OtherUser;
                continue;
            }
        }
        if (p.kind == Post::Kind::Status)
            statuses.push_back({p.user, p.flag, p.at});
        else if (p.kind == Post::Kind::ScreenEvent)
            events.push_back({p.user, p.flag, p.at});
    }
    upsertStatusDeltas(db, aggregateStatus(statuses));
    insertScreenEvents(db, events);
    return verdicts;
}

WriteBatcher::Counters WriteBatcher::counters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

void WriteBatcher::flushLoop()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return stopping_ || current_->size() > 0; });
        if (current_->size() == 0)
            return; // stopping with nothing left
        // A batch that gathered while the last one was written may be due already.
        work_.wait_until(lock, current_->opened + limits_.window,
                         [&] { return stopping_ || current_->size() >= limits_.maxPosts; });
        auto batch = std::exchange(current_, std::make_shared<Batch>());
        lock.unlock();
        bool failed = false;
        std::vector<Verdict> verdicts;
        try {
            store_.transact([&](sql::Connection &db) { verdicts = write(db, batch->posts); });
        } catch (const std::exception &e) {
            failed = true;
            logForClient("write batch",
                         "could not store a batch of " + std::to_string(batch->size())
                             + " post(s): " + printable(e.what()),
                         LogLevel::Error);
        }
        lock.lock();
        batch->done = true;
        batch->failed = failed;
        ++counters_.batches;
        counters_.posts += batch->size();
        counters_.failedBatches += failed ? 1 : 0;
        finished_.notify_all();
        // Off the lock: posts keep gathering for the next batch meanwhile.
        lock.unlock();
        for (size_t i = 0; i < batch->completions.size(); ++i) {
            auto &settled = batch->completions[i];
            if (!settled)
                continue;
            try {
                settled(failed ? Verdict::NotStored : verdicts[i]);
            } catch (const std::exception &e) {
                logError(std::string("a stored post could not be answered: ") + printable(e.what()));
            }
        }
        lock.lock();
    }
}

} // namespace presentia::server
