#include "store.h"

#include <limits>

// Corrections of attendance records from the console, and months closed against any change.
namespace presentia::server {

namespace {

std::string monthOf(TimePoint t) { return dayText(companyDate(t)).substr(0, 7); }

bool monthClosedLocked(sql::Connection &db, const std::string &month)
{
    auto st = db.prepare("SELECT 1 FROM closed_months WHERE month = ?");
    return st.bind(1, month).step();
}

std::optional<std::int64_t> millisOrNone(const std::optional<TimePoint> &t)
{
    if (!t)
        return std::nullopt;
    return toMillis(*t);
}

} // namespace

Store::CorrectOutcome Store::correctAttendance(std::int64_t user, std::optional<std::int64_t> record, TimePoint in,
                                               std::optional<TimePoint> out, const std::string &reason,
                                               const std::string &by, TimePoint now)
{
    return transact([&](sql::Connection &db) -> CorrectOutcome {
        // The employee's lock orders this against office-ins and -outs, and against a month
        // being closed (which takes every employee's).
        lockEmployee(db, user);
        if (!employeeLocked(db, user))
            return {Correct::Unknown, 0};
        std::optional<AttendanceRow> old;
        if (record) {
            old = attendanceLocked(db, *record);
            if (!old || old->userId != user)
                return {Correct::Unknown, 0};
            if (companyDate(old->officeIn) != companyDate(in))
                return {Correct::Unknown, 0};
        }
        if (monthClosedLocked(db, monthOf(in)))
            return {Correct::MonthClosed, record.value_or(0)};
        {
            auto st = db.prepare("SELECT 1 FROM attendance WHERE user_id = ? AND id <> ? AND office_in < ?"
                                 " AND (office_out IS NULL OR office_out > ?) LIMIT 1");
            st.bind(1, user)
                .bind(2, record.value_or(0))
                .bind(3, out ? toMillis(*out) : std::numeric_limits<std::int64_t>::max())
                .bind(4, toMillis(in));
            if (st.step())
                return {Correct::Overlaps, record.value_or(0)};
        }
        std::int64_t id = 0;
        try {
            if (old) {
                db.prepare("UPDATE attendance SET office_in = ?, office_out = ?, closed_automatically = 0"
                           " WHERE id = ?")
                    .bind(1, toMillis(in))
                    .bind(2, millisOrNone(out))
                    .bind(3, old->id)
                    .run();
                id = old->id;
            } else {
                auto st = db.prepare("INSERT INTO attendance(user_id, office_in, office_out, created_at, version)"
                                     " VALUES(?, ?, ?, ?, 'console') RETURNING id");
                st.bind(1, user).bind(2, toMillis(in)).bind(3, millisOrNone(out)).bind(4, toMillis(in)).step();
                id = st.integer(0);
            }
        } catch (const sql::Conflict &) {
            // One open record per employee.
            return {Correct::AlreadyOpen, record.value_or(0)};
        }
        db.prepare("INSERT INTO attendance_corrections(attendance_id, user_id, day, old_in, old_out,"
                   " old_closed_automatically, new_in, new_out, reason, corrected_by, corrected_at)"
                   " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(1, id)
            .bind(2, user)
            .bind(3, dayText(companyDate(in)))
            .bind(4, old ? std::optional<std::int64_t>(toMillis(old->officeIn)) : std::nullopt)
            .bind(5, old ? millisOrNone(old->officeOut) : std::nullopt)
            .bind(6, old && old->closedAutomatically ? 1 : 0)
            .bind(7, toMillis(in))
            .bind(8, millisOrNone(out))
            .bind(9, reason)
            .bind(10, by)
            .bind(11, toMillis(now))
            .run();
        return {Correct::Done, id};
    });
}

std::vector<AttendanceCorrection> Store::corrections(std::optional<std::int64_t> user, const std::string &firstDay,
                                                     const std::string &lastDay)
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare("SELECT id, attendance_id, user_id, day, old_in, old_out, old_closed_automatically,"
                             " new_in, new_out, reason, corrected_by, corrected_at FROM attendance_corrections"
                             " WHERE (CAST(?1 AS BIGINT) IS NULL OR user_id = ?1) AND day >= ?2 AND day <= ?3"
                             " ORDER BY id");
        st.bind(1, user).bind(2, firstDay).bind(3, lastDay);
        std::vector<AttendanceCorrection> out;
        while (st.step()) {
            AttendanceCorrection c;
            c.id = st.integer(0);
            c.attendanceId = st.integer(1);
            c.userId = st.integer(2);
            c.day = st.text(3);
            if (!st.isNull(4))
                c.oldIn = fromMillis(st.integer(4));
            if (!st.isNull(5))
                c.oldOut = fromMillis(st.integer(5));
            c.oldClosedAutomatically = st.integer(6) != 0;
            c.newIn = fromMillis(st.integer(7));
            if (!st.isNull(8))
                c.newOut = fromMillis(st.integer(8));
            c.reason = st.text(9);
            c.by = st.text(10);
            c.at = fromMillis(st.integer(11));
            out.push_back(std::move(c));
        }
        return out;
    });
}

Store::MonthCloseOutcome Store::closeMonth(const std::string &month, const std::string &by, TimePoint now)
{
    const auto first = parseDayText(month + "-01");
    if (month.size() != 7 || !first)
        throw StoreError("a month is written as YYYY-MM");
    const auto end = companyMidnight(firstOfNextMonth(*first));
    if (now < end)
        return {MonthClose::NotEnded, {}};
    closeStale(now);
    return transact([&](sql::Connection &db) -> MonthCloseOutcome {
        // Every employee's lock, in id order: no correction, office-in or office-out of anyone
        // runs while the month closes.
        db.prepare("SELECT id FROM employees ORDER BY id FOR NO KEY UPDATE").run();
        if (monthClosedLocked(db, month))
            return {MonthClose::AlreadyClosed, {}};
        MonthCloseOutcome outcome;
        {
            auto st = db.prepare("SELECT DISTINCT user_id FROM attendance WHERE office_out IS NULL AND office_in < ?"
                                 " ORDER BY user_id");
            st.bind(1, toMillis(end));
            while (st.step())
                outcome.stillIn.push_back(st.integer(0));
        }
        if (!outcome.stillIn.empty()) {
            outcome.result = MonthClose::StillIn;
            return outcome;
        }
        db.prepare("INSERT INTO closed_months(month, closed_by, closed_at) VALUES(?, ?, ?)")
            .bind(1, month)
            .bind(2, by)
            .bind(3, toMillis(now))
            .run();
        return outcome;
    });
}

bool Store::reopenMonth(const std::string &month)
{
    return transact([&](sql::Connection &db) {
        db.prepare("SELECT id FROM employees ORDER BY id FOR NO KEY UPDATE").run();
        db.prepare("DELETE FROM closed_months WHERE month = ?").bind(1, month).run();
        return db.changes() > 0;
    });
}

std::optional<ClosedMonth> Store::closedMonth(const std::string &month)
{
    return read([&](sql::Connection &db) -> std::optional<ClosedMonth> {
        auto st = db.prepare("SELECT month, closed_by, closed_at FROM closed_months WHERE month = ?");
        if (!st.bind(1, month).step())
            return std::nullopt;
        return ClosedMonth{st.text(0), st.text(1), fromMillis(st.integer(2))};
    });
}

} // namespace presentia::server
