#include "store.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

// Screenshots, screen events and status reports: the tracking service's records.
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

bool isTokenHash(const std::string &hash)
{
    return hash.size() == 64 && std::all_of(hash.begin(), hash.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The employee behind each of `tokenHashes` (distinct) whose session still exists. On PostgreSQL
// the sessions found stay locked to the transaction's end, so a session cannot end (sign-in
// elsewhere, device released, unique ID replaced) between the look-up and the commit of what was
// written in its name.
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

// One multi-row insert per chunk of the events.
void insertScreenEvents(sql::Connection &db, const std::vector<const TrackingPost *> &events)
{
    for (size_t at = 0; at < events.size();) {
        const size_t n = chunkFor(events.size() - at);
        auto st = db.prepare(eventText(n));
        for (size_t i = 0; i < n; ++i) {
            const auto &e = *events[at + i];
            const int p = int(i) * 3;
            st.bind(p + 1, e.user).bind(p + 2, e.flag ? 1 : 0).bind(p + 3, toMillis(e.at));
        }
        st.run();
        at += n;
    }
}

// One multi-row upsert per chunk of the sorted deltas: the days, then their hours, both in key
// order.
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

} // namespace

std::vector<StatusDelta> aggregateStatus(std::span<const TrackingPost> posts)
{
    std::map<std::pair<std::int64_t, std::string>, StatusDelta> byKey;
    for (const auto &p : posts) {
        if (p.kind != TrackingPost::Kind::Status)
            continue;
        const auto day = dayText(companyDate(p.at));
        auto &d = byKey[{p.user, day}];
        const int status = p.flag ? 1 : 2;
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
        (p.flag ? d.active : d.idle) += 1;
        (p.flag ? d.activeByHour : d.idleByHour)[size_t(companyHour(p.at))] += 1;
    }
    std::vector<StatusDelta> out;
    out.reserve(byKey.size());
    for (auto &[key, d] : byKey)
        out.push_back(std::move(d));
    return out;
}

std::vector<TrackingVerdict> Store::commitTrackingBatch(std::span<const TrackingPost> posts, TimePoint now)
{
    std::vector<std::string> hashes;
    for (const auto &p : posts)
        if (!p.tokenHash.empty())
            hashes.push_back(p.tokenHash);
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    return transact([&](sql::Connection &db) {
        const auto sessions = hashes.empty() ? std::map<std::string, std::int64_t>()
                                             : lookUpSessions(db, hashes, sessionAge_, now);
        std::vector<TrackingVerdict> verdicts(posts.size(), TrackingVerdict::Stored);
        std::vector<TrackingPost> statuses;
        std::vector<const TrackingPost *> events;
        for (size_t i = 0; i < posts.size(); ++i) {
            const auto &p = posts[i];
            if (!p.tokenHash.empty()) {
                const auto session = sessions.find(p.tokenHash);
                if (session == sessions.end()) {
                    verdicts[i] = TrackingVerdict::Unauthenticated;
                    continue;
                }
                if (session->second != p.user && !(p.kind == TrackingPost::Kind::SessionCheck && p.user == 0)) {
                    verdicts[i] = TrackingVerdict::OtherUser;
                    continue;
                }
            }
            if (p.kind == TrackingPost::Kind::Status)
                statuses.push_back({p.kind, p.flag, p.user, p.at, {}});
            else if (p.kind == TrackingPost::Kind::ScreenEvent)
                events.push_back(&p);
        }
        // Ten thousand employees report every 30 seconds: one counter row per employee and day
        // (and per hour) rather than one row per report.
        upsertStatusDeltas(db, aggregateStatus(statuses));
        insertScreenEvents(db, events);
        return verdicts;
    });
}

void Store::addScreenshots(const std::vector<ScreenshotRow> &rows)
{
    transact([&](sql::Connection &db) { insertScreenshotsLocked(db, rows); });
}

std::optional<ScreenshotQuota::Limit> Store::screenshotQuotaExceeded(std::int64_t user, const ScreenshotQuota &quota,
                                                                     size_t count, std::int64_t bytes)
{
    return read([&](sql::Connection &db) { return screenshotQuotaExceededLocked(db, user, quota, count, bytes); });
}

std::optional<ScreenshotQuota::Limit> Store::addScreenshotsWithin(const std::vector<ScreenshotRow> &rows,
                                                                  const ScreenshotQuota &quota)
{
    if (rows.empty())
        return std::nullopt;
    std::int64_t bytes = 0;
    for (const auto &r : rows)
        bytes += r.bytes;
    return transact([&](sql::Connection &db) -> std::optional<ScreenshotQuota::Limit> {
        // Uploads of one employee arriving at two service processes are counted one after the other.
        lockEmployee(db, rows.front().userId);
        if (const auto over = screenshotQuotaExceededLocked(db, rows.front().userId, quota, rows.size(), bytes))
            return over;
        insertScreenshotsLocked(db, rows);
        return std::nullopt;
    });
}

std::optional<ScreenshotQuota::Limit> Store::screenshotQuotaExceededLocked(sql::Connection &db, std::int64_t user,
                                                                           const ScreenshotQuota &quota, size_t count,
                                                                           std::int64_t bytes)
{
    auto recent = db.prepare("SELECT COUNT(*) FROM screenshots WHERE user_id = ? AND received_at > ?");
    recent.bind(1, user).bind(2, toMillis(quota.hourStart));
    if (recent.step() && recent.integer(0) + std::int64_t(count) > std::int64_t(quota.maxPerHour))
        return ScreenshotQuota::PerHour;
    auto today = db.prepare("SELECT COALESCE(SUM(bytes), 0) FROM screenshots WHERE user_id = ?"
                            " AND received_at >= ? AND received_at < ?");
    today.bind(1, user).bind(2, toMillis(quota.dayStart)).bind(3, toMillis(quota.dayStart + std::chrono::hours{24}));
    if (today.step() && today.integer(0) + bytes > quota.maxBytesPerDay)
        return ScreenshotQuota::BytesPerDay;
    return std::nullopt;
}

void Store::insertScreenshotsLocked(sql::Connection &db, const std::vector<ScreenshotRow> &rows)
{
    for (const auto &r : rows) {
        db.prepare("INSERT INTO screenshots(user_id, day, token, file, original_name, bytes,"
                   " content_type, received_at, sha256, taken_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(1, r.userId)
            .bind(2, r.day)
            .bind(3, r.token)
            .bind(4, r.file)
            .bind(5, r.originalName)
            .bind(6, r.bytes)
            .bind(7, r.contentType)
            .bind(8, toMillis(r.receivedAt))
            .bind(9, r.sha256)
            .bind(10, r.takenAt ? std::optional<std::int64_t>(toMillis(*r.takenAt)) : std::nullopt)
            .run();
    }
}

void Store::removeScreenshots(const std::vector<std::string> &tokens)
{
    transact([&](sql::Connection &db) {
        for (const auto &t : tokens)
            db.prepare("DELETE FROM screenshots WHERE token = ?").bind(1, t).run();
    });
}

std::optional<std::string> Store::screenshotFile(const std::string &token)
{
    return read([&](sql::Connection &db) -> std::optional<std::string> {
        auto st = db.prepare("SELECT file FROM screenshots WHERE token = ?");
        if (!st.bind(1, token).step())
            return std::nullopt;
        return st.text(0);
    });
}

std::vector<ScreenEventRow> Store::screenEvents(std::optional<std::int64_t> user)
{
    return read([&](sql::Connection &db) -> std::vector<ScreenEventRow> {
        auto st = db.prepare("SELECT id, user_id, screen_on, at FROM screen_events"
                             " WHERE CAST(?1 AS BIGINT) IS NULL OR user_id = ?1 ORDER BY at DESC, id DESC");
        st.bind(1, user);
        std::vector<ScreenEventRow> out;
        while (st.step())
            out.push_back({st.integer(0), st.integer(1), st.integer(2) != 0, fromMillis(st.integer(3))});
        return out;
    });
}

std::vector<StatusDayRow> Store::statusDays(std::optional<std::int64_t> user)
{
    return read([&](sql::Connection &db) -> std::vector<StatusDayRow> {
        auto st = db.prepare("SELECT user_id, day, active_reports, idle_reports, last_status, last_at"
                             " FROM status_days WHERE CAST(?1 AS BIGINT) IS NULL OR user_id = ?1"
                             " ORDER BY day DESC, user_id");
        st.bind(1, user);
        std::vector<StatusDayRow> out;
        while (st.step())
            out.push_back({st.integer(0), st.text(1), st.integer(2), st.integer(3), int(st.integer(4)),
                           fromMillis(st.integer(5))});
        return out;
    });
}

} // namespace presentia::server
