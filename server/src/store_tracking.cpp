#include "store.h"

#include "write_batch.h"

#include <algorithm>

// Screenshots, screen events and status reports: the tracking service's records.
namespace presentia::server {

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

std::vector<ScreenshotRow> Store::screenshots(std::optional<std::int64_t> user)
{
    return read([&](sql::Connection &db) -> std::vector<ScreenshotRow> {
        auto st = db.prepare("SELECT id, user_id, day, token, file, original_name, bytes, content_type,"
                             " received_at, sha256, taken_at FROM screenshots"
                             " WHERE CAST(?1 AS BIGINT) IS NULL OR user_id = ?1"
                             " ORDER BY received_at DESC, id DESC");
        st.bind(1, user);
        std::vector<ScreenshotRow> out;
        while (st.step()) {
            ScreenshotRow r;
            r.id = st.integer(0);
            r.userId = st.integer(1);
            r.day = st.text(2);
            r.token = st.text(3);
            r.file = st.text(4);
            r.originalName = st.text(5);
            r.bytes = st.integer(6);
            r.contentType = st.text(7);
            r.receivedAt = fromMillis(st.integer(8));
            r.sha256 = st.text(9);
            if (!st.isNull(10))
                r.takenAt = fromMillis(st.integer(10));
            out.push_back(std::move(r));
        }
        return out;
    });
}

void Store::addScreenEvent(std::int64_t user, bool screenOn, TimePoint at)
{
    transact([&](sql::Connection &db) { insertScreenEvents(db, {{user, screenOn, at}}); });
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

void Store::addStatus(std::int64_t user, bool active, TimePoint at)
{
    // Ten thousand employees report every 30 seconds: keep one counter row per employee and
    // day rather than one row per report. The same upsert as a batch of one.
    const auto deltas = aggregateStatus({{user, active, at}});
    transact([&](sql::Connection &db) { upsertStatusDeltas(db, deltas); });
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
