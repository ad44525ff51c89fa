#include "store.h"

namespace presentia::server {

std::vector<ScreenEventRow> Store::screenEventsAround(std::int64_t user, TimePoint from, TimePoint to)
{
    return read([&](sql::Connection &db) {
        std::vector<ScreenEventRow> out;
        auto before = db.prepare("SELECT id, user_id, screen_on, at FROM screen_events"
                                 " WHERE user_id = ? AND at < ? ORDER BY at DESC, id DESC LIMIT 1");
        before.bind(1, user).bind(2, toMillis(from));
        if (before.step())
            out.push_back(
                {before.integer(0), before.integer(1), before.integer(2) != 0, fromMillis(before.integer(3))});
        auto within = db.prepare("SELECT id, user_id, screen_on, at FROM screen_events"
                                 " WHERE user_id = ? AND at >= ? AND at < ? ORDER BY at, id");
        within.bind(1, user).bind(2, toMillis(from)).bind(3, toMillis(to));
        while (within.step())
            out.push_back(
                {within.integer(0), within.integer(1), within.integer(2) != 0, fromMillis(within.integer(3))});
        return out;
    });
}

namespace {

constexpr const char *kScreenshotColumns =
    "SELECT id, user_id, day, token, file, original_name, bytes, content_type, received_at, sha256, taken_at"
    " FROM screenshots";

ScreenshotRow screenshotOf(sql::Statement &st)
{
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
    return r;
}

} // namespace

std::optional<StatusDayRow> Store::statusDay(std::int64_t user, const std::string &day)
{
    return read([&](sql::Connection &db) -> std::optional<StatusDayRow> {
        auto st = db.prepare("SELECT active_reports, idle_reports, last_status, last_at FROM status_days"
                             " WHERE user_id = ? AND day = ?");
        st.bind(1, user).bind(2, day);
        if (!st.step())
            return std::nullopt;
        return StatusDayRow{user, day, st.integer(0), st.integer(1), int(st.integer(2)), fromMillis(st.integer(3))};
    });
}

std::array<Store::HourReports, 24> Store::statusHours(std::int64_t user, const std::string &day)
{
    return read([&](sql::Connection &db) {
        std::array<HourReports, 24> hours{};
        auto st = db.prepare(
            "SELECT hour, active_reports, idle_reports FROM status_hours WHERE user_id = ? AND day = ?");
        st.bind(1, user).bind(2, day);
        while (st.step()) {
            const auto h = st.integer(0);
            if (h >= 0 && h < 24)
                hours[size_t(h)] = {st.integer(1), st.integer(2)};
        }
        return hours;
    });
}

std::map<std::int64_t, Store::HourReports> Store::statusTotals(const std::string &firstDay, const std::string &lastDay)
{
    return read([&](sql::Connection &db) {
        std::map<std::int64_t, HourReports> out;
        auto st = db.prepare(
            "SELECT user_id, CAST(SUM(active_reports) AS BIGINT), CAST(SUM(idle_reports) AS BIGINT) FROM status_days"
            " WHERE day >= ? AND day <= ? GROUP BY user_id");
        st.bind(1, firstDay).bind(2, lastDay);
        while (st.step())
            out[st.integer(0)] = {st.integer(1), st.integer(2)};
        return out;
    });
}

std::vector<ScreenshotRow> Store::screenshots(std::optional<std::int64_t> user)
{
    return read([&](sql::Connection &db) {
        std::vector<ScreenshotRow> out;
        auto st = db.prepare(std::string(kScreenshotColumns)
                             + " WHERE CAST(?1 AS BIGINT) IS NULL OR user_id = ?1 ORDER BY received_at DESC, id DESC");
        st.bind(1, user);
        while (st.step())
            out.push_back(screenshotOf(st));
        return out;
    });
}

std::vector<ScreenshotRow> Store::screenshotsOn(std::int64_t user, const std::string &day)
{
    return read([&](sql::Connection &db) {
        std::vector<ScreenshotRow> out;
        auto st = db.prepare(std::string(kScreenshotColumns)
                             + " WHERE user_id = ? AND day = ? ORDER BY COALESCE(taken_at, received_at), id");
        st.bind(1, user).bind(2, day);
        while (st.step())
            out.push_back(screenshotOf(st));
        return out;
    });
}

std::optional<ScreenshotRow> Store::screenshot(std::int64_t id)
{
    return read([&](sql::Connection &db) -> std::optional<ScreenshotRow> {
        auto st = db.prepare(std::string(kScreenshotColumns) + " WHERE id = ?");
        st.bind(1, id);
        if (!st.step())
            return std::nullopt;
        return screenshotOf(st);
    });
}

} // namespace presentia::server
