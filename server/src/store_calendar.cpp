#include "store_calendar.h"
#include "schema.h"

#include <algorithm>
#include <stdexcept>

namespace presentia::server {

namespace {

const char *const kCalendarBase = R"sql(
CREATE TABLE IF NOT EXISTS calendar_settings(
  name TEXT PRIMARY KEY,
  value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS calendar_holidays(
  day TEXT PRIMARY KEY,
  name TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS calendar_employee_days(
  user_id INTEGER NOT NULL REFERENCES employees(id),
  weekday INTEGER NOT NULL,
  works INTEGER NOT NULL,
  from_minute INTEGER NOT NULL,
  to_minute INTEGER NOT NULL,
  PRIMARY KEY(user_id, weekday)) WITHOUT ROWID;
)sql";

constexpr const char *kRestWeekdays = "rest_weekdays";
constexpr const char *kGraceMinutes = "grace_minutes";

std::set<unsigned> weekdaysFromText(const std::string &text)
{
    std::set<unsigned> out;
    for (char c : text)
        if (c >= '1' && c <= '7')
            out.insert(unsigned(c - '0'));
    return out;
}

void saveSetting(sql::Connection &db, const char *name, const std::string &value)
{
    db.prepare("INSERT INTO calendar_settings(name, value) VALUES(?, ?)"
               " ON CONFLICT(name) DO UPDATE SET value = excluded.value")
        .bind(1, name)
        .bind(2, value)
        .run();
}

void checkWeekday(unsigned wd)
{
    if (wd < 1 || wd > 7)
        throw std::invalid_argument("a weekday is 1 (Monday) to 7 (Sunday)");
}

} // namespace

std::vector<sql::Migration> calendarMigrations() { return {{1, kCalendarBase}}; }

CalendarRules loadCalendarRules(Store &store, std::optional<std::int64_t> employee)
{
    return store.transact([&](sql::Connection &db) {
        CalendarRules r;
        {
            auto st = db.prepare("SELECT name, value FROM calendar_settings");
            while (st.step()) {
                const auto name = st.text(0);
                const auto value = st.text(1);
                if (name == kRestWeekdays) {
                    r.restWeekdays = weekdaysFromText(value);
                } else if (name == kGraceMinutes) {
                    try {
                        r.graceMinutes = std::clamp(std::stoi(value), 0, kMaxGraceMinutes);
                    } catch (const std::exception &) {
                        r.graceMinutes = 0;
                    }
                }
            }
        }
        {
            auto st = db.prepare("SELECT day, name FROM calendar_holidays ORDER BY day");
            while (st.step())
                r.holidays.emplace(st.text(0), st.text(1));
        }
        auto st = employee ? db.prepare("SELECT user_id, weekday, works, from_minute, to_minute"
                                        " FROM calendar_employee_days WHERE user_id = ?")
                           : db.prepare("SELECT user_id, weekday, works, from_minute, to_minute"
                                        " FROM calendar_employee_days");
        if (employee)
            st.bind(1, *employee);
        while (st.step()) {
            WeekdayHours h;
            h.works = st.integer(2) != 0;
            h.from = int(st.integer(3));
            h.to = int(st.integer(4));
            r.employeeWeeks[st.integer(0)][unsigned(st.integer(1))] = h;
        }
        return r;
    });
}

WorkCalendar loadWorkCalendar(Store &store, std::optional<std::int64_t> employee)
{
    return WorkCalendar(loadCalendarRules(store, employee));
}

void saveCompanyWeek(Store &store, const std::set<unsigned> &restWeekdays, int graceMinutes)
{
    if (graceMinutes < 0 || graceMinutes > kMaxGraceMinutes)
        throw std::invalid_argument("the grace is 0 to " + std::to_string(kMaxGraceMinutes) + " minutes");
    std::string days;
    for (const auto wd : restWeekdays) {
        checkWeekday(wd);
        days += (days.empty() ? "" : ",") + std::to_string(wd);
    }
    store.transact([&](sql::Connection &db) {
        saveSetting(db, kRestWeekdays, days);
        saveSetting(db, kGraceMinutes, std::to_string(graceMinutes));
    });
}

void saveHolidays(Store &store, const std::vector<Holiday> &holidays)
{
    store.transact([&](sql::Connection &db) {
        for (const auto &h : holidays) {
            db.prepare("INSERT INTO calendar_holidays(day, name) VALUES(?, ?)"
                       " ON CONFLICT(day) DO UPDATE SET name = excluded.name")
                .bind(1, dayText(h.day))
                .bind(2, h.name)
                .run();
        }
    });
}

bool removeHoliday(Store &store, const Day &day)
{
    return store.transact([&](sql::Connection &db) {
        db.prepare("DELETE FROM calendar_holidays WHERE day = ?").bind(1, dayText(day)).run();
        return db.changes() > 0;
    });
}

void saveEmployeeWeekday(Store &store, std::int64_t employee, unsigned isoWeekday,
                         const std::optional<WeekdayHours> &hours)
{
    checkWeekday(isoWeekday);
    if (hours && hours->works
        && (hours->from < 0 || hours->from >= 24 * 60 || hours->to < 0 || hours->to >= 24 * 60
            || hours->from == hours->to))
        throw std::invalid_argument("a shift starts and ends at different minutes of a day");
    store.transact([&](sql::Connection &db) {
        if (!hours) {
            db.prepare("DELETE FROM calendar_employee_days WHERE user_id = ? AND weekday = ?")
                .bind(1, employee)
                .bind(2, std::int64_t(isoWeekday))
                .run();
            return;
        }
        db.prepare("INSERT INTO calendar_employee_days(user_id, weekday, works, from_minute, to_minute)"
                   " VALUES(?, ?, ?, ?, ?) ON CONFLICT(user_id, weekday) DO UPDATE SET works = excluded.works,"
                   " from_minute = excluded.from_minute, to_minute = excluded.to_minute")
            .bind(1, employee)
            .bind(2, std::int64_t(isoWeekday))
            .bind(3, hours->works ? 1 : 0)
            .bind(4, hours->from)
            .bind(5, hours->to)
            .run();
    });
}

} // namespace presentia::server
