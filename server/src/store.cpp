#include "store.h"

#include "schema.h"
#include "store_calendar.h"

#include <algorithm>

namespace presentia::server {

namespace {

const char *const kEmployeeColumns =
    "id, email, name, father, schedule_from, schedule_to, laptop_id, frequency, app_version, demo, department,"
    " manager_id, deactivated_at, mail_decisions";

Employee readEmployee(const sql::Statement &st)
{
    Employee e;
    e.id = st.integer(0);
    e.email = st.text(1);
    e.name = st.optionalText(2);
    e.father = st.optionalText(3);
    e.scheduleFrom = int(st.integer(4));
    e.scheduleTo = int(st.integer(5));
    e.laptopId = st.optionalText(6);
    e.frequency = st.real(7);
    e.appVersion = st.optionalText(8);
    e.demo = st.integer(9) != 0;
    e.department = st.text(10);
    if (!st.isNull(11))
        e.managerId = st.integer(11);
    e.active = st.isNull(12);
    e.mailDecisions = st.integer(13) != 0;
    return e;
}

// Same contract as above, with readAttendance: office_out must stay at position 4.
const char *const kAttendanceColumns = "id, user_id, office_in, created_at, office_out, closed_automatically";

AttendanceRow readAttendance(const sql::Statement &st)
{
    AttendanceRow r;
    r.id = st.integer(0);
    r.userId = st.integer(1);
    r.officeIn = fromMillis(st.integer(2));
    r.createdAt = fromMillis(st.integer(3));
    // A NULL office_out marks a record that is still open. It has to stay an empty optional, since
    // converting it would give a real point in time and the record would look closed.
    if (!st.isNull(4))
        r.officeOut = fromMillis(st.integer(4));
    r.closedAutomatically = st.integer(5) != 0;
    return r;
}

const char *const kLeaveColumns =
    "id, user_id, type, day, end_day, from_at, to_at, reason, is_approved, created_at, approved_by, approved_at,"
    " declined_by, declined_at, decline_note";

LeaveRow readLeave(const sql::Statement &st)
{
    LeaveRow l;
    l.id = st.integer(0);
    l.userId = st.integer(1);
    l.type = int(st.integer(2));
    l.day = st.text(3);
    l.endDay = st.text(4);
    if (!st.isNull(5))
        l.from = fromMillis(st.integer(5));
    if (!st.isNull(6))
        l.to = fromMillis(st.integer(6));
    l.reason = st.text(7);
    l.isApproved = int(st.integer(8));
    l.createdAt = fromMillis(st.integer(9));
    l.approvedBy = st.optionalText(10);
    if (!st.isNull(11))
        l.approvedAt = fromMillis(st.integer(11));
    l.declinedBy = st.optionalText(12);
    if (!st.isNull(13))
        l.declinedAt = fromMillis(st.integer(13));
    l.declineNote = st.optionalText(14).value_or("");
    return l;
}

// Keeps an absent time absent, so that addLeave stores NULL and readLeave gets an empty optional
// back.
std::optional<std::int64_t> toOptionalMillis(const std::optional<TimePoint> &t)
{
    if (!t)
        return std::nullopt;
    return toMillis(*t);
}

// Adds no separators, so head must end and tail must begin with a space, as in "SELECT " and "
// FROM employees". Only fixed text is joined here; values are bound to placeholders.
std::string with(const char *head, const char *columns, const char *tail) { return std::string(head) + columns + tail; }

} // namespace

Store::Store(const std::filesystem::path &databaseFile) : Store(sql::Target{sql::Engine::SQLite, databaseFile.string()})
{}

// The schema is migrated before the constructor returns, so the other methods can rely on the
// tables being there. If migration throws, no Store comes into being.
Store::Store(const sql::Target &database, size_t maxConnections) : pool_(database, maxConnections)
{
    auto c = pool_.acquire();
    migrateSchema(*c, schemaComponents());
}

// Must be called inside a transaction, because the row lock lasts only until commit or rollback.
// An unknown id matches no row and locks nothing, so a caller that needs the employee to exist has
// to check that itself.
void Store::lockEmployee(sql::Connection &db, std::int64_t id)
{
    // Dropped on SQLite, where BEGIN IMMEDIATE already lets one writer in at a time. NO KEY: the
    // write batch's foreign-key checks (KEY SHARE) need not wait for it, since the batch may
    // hold a session's lock that this transaction waits for when it ends the session.
    db.prepare("SELECT id FROM employees WHERE id = ? FOR NO KEY UPDATE").bind(1, id).run();
}

std::int64_t Store::addEmployee(const Employee &e, const std::string &uniqueIdHash, TimePoint now)
{
    return transact([&](sql::Connection &db) {
        {
            auto taken = db.prepare("SELECT 1 FROM employees WHERE unique_id_hash = ?");
            if (taken.bind(1, uniqueIdHash).step())
                throw StoreError("this unique ID is already given to another employee");
        }
        auto st = db.prepare("INSERT INTO employees(unique_id_hash, email, name, father, schedule_from, schedule_to,"
                             " frequency, demo, created_at, department, manager_id)"
                             " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
        st.bind(1, uniqueIdHash).bind(2, e.email).bind(3, e.name).bind(4, e.father);
        st.bind(5, e.scheduleFrom).bind(6, e.scheduleTo).bind(7, e.frequency);
        st.bind(8, e.demo ? 1 : 0).bind(9, toMillis(now)).bind(10, e.department).bind(11, e.managerId);
        try {
            st.step();
        } catch (const sql::Conflict &) {
            throw StoreError("this unique ID is already given to another employee");
        }
        return st.integer(0);
    });
}

// Writes all five columns, filling each one that was not given from the current row. If only
// scheduleTo is set to 1020, the other four are written back as they were. Without the lock, two
// such updates at once could each restore the other's old values. An empty optional means "keep",
// so a stored name cannot be cleared to NULL this way.
bool Store::updateEmployee(std::int64_t id, const EmployeeChanges &c)
{
    return transact([&](sql::Connection &db) {
        lockEmployee(db, id);
        auto current = employeeLocked(db, id);
        if (!current)
            return false;
        auto st = db.prepare("UPDATE employees SET email = ?, name = ?, father = ?, schedule_from = ?,"
                             " schedule_to = ? WHERE id = ?");
        st.bind(1, c.email.value_or(current->email));
        // Both branches are optionals, so a name that is NULL and not being changed stays NULL.
        st.bind(2, c.name ? c.name : current->name);
        st.bind(3, c.father ? c.father : current->father);
        st.bind(4, c.scheduleFrom.value_or(current->scheduleFrom));
        st.bind(5, c.scheduleTo.value_or(current->scheduleTo));
        st.bind(6, id);
        st.run();
        return true;
    });
}

// Returns false when there is no such employee, and throws StoreError when the hash belongs to
// someone else. A throw rolls back the deletion of the sessions as well.
bool Store::setUniqueIdHash(std::int64_t id, const std::string &uniqueIdHash)
{
    return transact([&](sql::Connection &db) {
        lockEmployee(db, id);
        {
            // The employee's own row is excluded, so setting the same unique ID again is accepted;
            // it still ends the sessions.
            auto taken = db.prepare("SELECT 1 FROM employees WHERE unique_id_hash = ? AND id <> ?");
            if (taken.bind(1, uniqueIdHash).bind(2, id).step())
                throw StoreError("this unique ID is already given to another employee");
        }
        // Whoever signed in with the old ID is signed out with it. First: changing a unique
        // column locks the row against the write batch's foreign-key checks, and a batch may
        // hold the session this would then wait for.
        db.prepare("DELETE FROM tokens WHERE user_id = ?").bind(1, id).run();
        auto st = db.prepare("UPDATE employees SET unique_id_hash = ? WHERE id = ?");
        // Covers a hash taken by another transaction after the check above, as in addEmployee.
        try {
            st.bind(1, uniqueIdHash).bind(2, id).run();
        } catch (const sql::Conflict &) {
            throw StoreError("this unique ID is already given to another employee");
        }
        // Counts the rows of the latest statement, which must be the UPDATE and not the DELETE
        // before it.
        return db.changes() > 0;
    });
}

// The answer holds only for the moment of the query. addEmployee and setUniqueIdHash check again
// within their own transactions.
bool Store::uniqueIdHashTaken(const std::string &uniqueIdHash)
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare("SELECT 1 FROM employees WHERE unique_id_hash = ?");
        return st.bind(1, uniqueIdHash).step();
    });
}

// Works on the caller's connection, so inside a transaction it sees that transaction's own writes.
// It takes no lock itself: updateEmployee locks the row beforehand, while employee() calls it for
// a plain read.
std::optional<Employee> Store::employeeLocked(sql::Connection &db, std::int64_t id)
{
    auto st = db.prepare(with("SELECT ", kEmployeeColumns, " FROM employees WHERE id = ?"));
    if (!st.bind(1, id).step())
        return std::nullopt;
    return readEmployee(st);
}

std::optional<Employee> Store::employee(std::int64_t id)
{
    return read([&](sql::Connection &db) { return employeeLocked(db, id); });
}

// With several demo employees the lowest id wins, so the choice stays the same from call to call.
std::optional<Employee> Store::demoEmployee()
{
    return read([&](sql::Connection &db) -> std::optional<Employee> {
        auto st = db.prepare(with("SELECT ", kEmployeeColumns, " FROM employees WHERE demo = 1 ORDER BY id LIMIT 1"));
        if (!st.step())
            return std::nullopt;
        return readEmployee(st);
    });
}

std::vector<Employee> Store::employees()
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare(with("SELECT ", kEmployeeColumns, " FROM employees ORDER BY id"));
        std::vector<Employee> out;
        while (st.step())
            out.push_back(readEmployee(st));
        return out;
    });
}

// Clears the computer binding and ends the sessions in one transaction, so the next signIn may
// come from a different computer and will bind that one.
bool Store::releaseDevice(std::int64_t id)
{
    return transact([&](sql::Connection &db) {
        db.prepare("UPDATE employees SET laptop_id = NULL WHERE id = ?").bind(1, id).run();
        // Has to be read before the DELETE, which replaces the count. Otherwise an employee
        // without a session would be reported as not found.
        const bool found = db.changes() > 0;
        db.prepare("DELETE FROM tokens WHERE user_id = ?").bind(1, id).run();
        return found;
    });
}

// A single UPDATE is atomic on its own, so no explicit transaction or row lock is taken. Unlike
// transact, read does not repeat the work on sql::Retry; the exception reaches the caller.
bool Store::setFrequency(std::int64_t id, double minutes)
{
    return read([&](sql::Connection &db) {
        db.prepare("UPDATE employees SET frequency = ? WHERE id = ?").bind(1, minutes).bind(2, id).run();
        return db.changes() > 0;
    });
}

// An unknown id changes nothing and is not reported.
void Store::setAppVersion(std::int64_t id, const std::string &version, TimePoint now)
{
    read([&](sql::Connection &db) {
        db.prepare("UPDATE employees SET app_version = ?, app_version_at = ? WHERE id = ?")
            .bind(1, version)
            .bind(2, toMillis(now))
            .bind(3, id)
            .run();
    });
}

Store::SignInOutcome Store::signIn(const std::string &uniqueIdHash, const std::string &laptopId,
                                   const std::string &tokenHash, TimePoint now)
{
    return transact([&](sql::Connection &db) -> SignInOutcome {
        std::optional<Employee> e;
        {
            // The row stays locked to the end: two first sign-ins from two computers bind one.
            auto st = db.prepare(
                with("SELECT ", kEmployeeColumns, " FROM employees WHERE unique_id_hash = ? FOR NO KEY UPDATE"));
            if (st.bind(1, uniqueIdHash).step())
                e = readEmployee(st);
        }
        // A deactivated employee's ID is answered as one never given out.
        if (!e || !e->active)
            return {SignIn::UnknownId, std::nullopt};
        if (e->laptopId && *e->laptopId != laptopId)
            return {SignIn::OtherComputer, std::nullopt};
        if (!e->laptopId) {
            db.prepare("UPDATE employees SET laptop_id = ? WHERE id = ?").bind(1, laptopId).bind(2, e->id).run();
            e->laptopId = laptopId;
        }
        // One session per employee: a new sign-in ends the sessions handed out before.
        db.prepare("DELETE FROM tokens WHERE user_id = ?").bind(1, e->id).run();
        db.prepare("INSERT INTO tokens(hash, user_id, created_at, last_used_at) VALUES(?, ?, ?, ?)")
            .bind(1, tokenHash)
            .bind(2, e->id)
            .bind(3, toMillis(now))
            .bind(4, toMillis(now))
            .run();
        return {SignIn::Ok, e};
    });
}

bool SessionAge::expired(std::int64_t lastUsedMillis, TimePoint now) const
{
    return idleLimit.count() > 0 && lastUsedMillis < toMillis(now) - idleLimit.count();
}

bool SessionAge::stale(std::int64_t lastUsedMillis, TimePoint now) const
{
    auto every = std::chrono::milliseconds(std::chrono::hours(1));
    if (idleLimit.count() > 0)
        every = std::min(every, idleLimit / 4);
    return lastUsedMillis < toMillis(now) - every.count();
}

void touchSessions(sql::Connection &db, const std::vector<std::string> &tokenHashes, TimePoint now)
{
    for (const auto &hash : tokenHashes)
        db.prepare("UPDATE tokens SET last_used_at = ? WHERE hash = ? AND last_used_at < ?")
            .bind(1, toMillis(now))
            .bind(2, hash)
            .bind(3, toMillis(now))
            .run();
}

bool Store::databaseAnswers(std::chrono::milliseconds deadline)
{
    std::unique_lock lock(probeLock_, std::defer_lock);
    if (!lock.try_lock_for(deadline))
        return false;
    return probe_.answers(deadline);
}

std::optional<std::int64_t> Store::userForToken(const std::string &tokenHash)
{
    return userForToken(tokenHash, systemNow());
}

std::optional<std::int64_t> Store::userForToken(const std::string &tokenHash, TimePoint now)
{
    return read([&](sql::Connection &db) -> std::optional<std::int64_t> {
        std::int64_t user = 0, lastUsed = 0;
        {
            auto st = db.prepare("SELECT user_id, last_used_at FROM tokens WHERE hash = ?");
            if (!st.bind(1, tokenHash).step())
                return std::nullopt;
            user = st.integer(0);
            lastUsed = st.integer(1);
        }
        if (sessionAge_.expired(lastUsed, now))
            return std::nullopt;
        if (sessionAge_.stale(lastUsed, now))
            touchSessions(db, {tokenHash}, now);
        return user;
    });
}

// Lets officeIn and officeOut return the record as it was stored, read within the same
// transaction.
std::optional<AttendanceRow> Store::attendanceLocked(sql::Connection &db, std::int64_t id)
{
    auto st = db.prepare(with("SELECT ", kAttendanceColumns, " FROM attendance WHERE id = ?"));
    if (!st.bind(1, id).step())
        return std::nullopt;
    return readAttendance(st);
}

// Callers run closeStaleLocked first, so a record from an earlier day is no longer found here.
// Should several be open, the one with the latest office_in is taken.
std::optional<AttendanceRow> Store::openRecordLocked(sql::Connection &db, std::int64_t user)
{
    auto st = db.prepare(with("SELECT ", kAttendanceColumns,
                              " FROM attendance WHERE user_id = ? AND office_out IS NULL"
                              " ORDER BY office_in DESC LIMIT 1"));
    if (!st.bind(1, user).step())
        return std::nullopt;
    return readAttendance(st);
}

void Store::closeStaleLocked(sql::Connection &db, std::int64_t user, TimePoint now, const WorkCalendar &calendar,
                             std::optional<TimePoint> openedBefore) const
{
    // A record left open would otherwise block every later office-in and be closed days later:
    // it ends at its day's scheduled end instead, for a person to correct.
    const auto e = employeeLocked(db, user);
    if (!e)
        return;
    std::vector<AttendanceRow> open;
    {
        auto st = db.prepare(
            with("SELECT ", kAttendanceColumns, " FROM attendance WHERE user_id = ? AND office_out IS NULL"));
        st.bind(1, user);
        while (st.step())
            open.push_back(readAttendance(st));
    }
    for (const auto &r : open) {
        const auto close = autoClose(calendar, *e, r.officeIn, autoCloseMargin_);
        if (close.at > now && !(openedBefore && r.officeIn < *openedBefore))
            continue;
        db.prepare("UPDATE attendance SET office_out = ?, closed_automatically = 1 WHERE id = ?")
            .bind(1, toMillis(close.officeOut))
            .bind(2, r.id)
            .run();
    }
}

void Store::closeStale(std::int64_t user, TimePoint now)
{
    const auto calendar = loadWorkCalendar(*this, user);
    transact([&](sql::Connection &db) {
        lockEmployee(db, user);
        closeStaleLocked(db, user, now, calendar);
    });
}

void Store::closeStale(TimePoint now)
{
    std::vector<std::int64_t> users;
    read([&](sql::Connection &db) {
        auto st = db.prepare("SELECT DISTINCT user_id FROM attendance WHERE office_out IS NULL ORDER BY user_id");
        while (st.step())
            users.push_back(st.integer(0));
    });
    for (const auto user : users)
        closeStale(user, now);
}

std::optional<AttendanceRow> Store::openShift(std::int64_t user, TimePoint now)
{
    const auto calendar = loadWorkCalendar(*this, user);
    return read([&](sql::Connection &db) -> std::optional<AttendanceRow> {
        auto open = openRecordLocked(db, user);
        if (!open)
            return std::nullopt;
        const auto e = employeeLocked(db, user);
        if (!e || autoClose(calendar, *e, open->officeIn, autoCloseMargin_).at <= now)
            return std::nullopt;
        return open;
    });
}

Store::OfficeOutcome Store::officeIn(std::int64_t user, TimePoint now, const std::string &version)
{
    const auto calendar = loadWorkCalendar(*this, user);
    return transact([&](sql::Connection &db) -> OfficeOutcome {
        lockEmployee(db, user);
        // A new company day starts a new record: one still open from an earlier day was left
        // open by mistake and ends at that day's scheduled end.
        closeStaleLocked(db, user, now, calendar, companyMidnight(companyDate(now)));
        if (auto open = openRecordLocked(db, user))
            return {Office::AlreadyIn, open};
        auto st = db.prepare("INSERT INTO attendance(user_id, office_in, created_at, version) VALUES(?, ?, ?, ?)"
                             " RETURNING id");
        st.bind(1, user).bind(2, toMillis(now)).bind(3, toMillis(now)).bind(4, version).step();
        const auto id = st.integer(0);
        return {Office::Recorded, attendanceLocked(db, id)};
    });
}

Store::OfficeOutcome Store::officeOut(std::int64_t user, TimePoint now)
{
    const auto calendar = loadWorkCalendar(*this, user);
    return transact([&](sql::Connection &db) -> OfficeOutcome {
        lockEmployee(db, user);
        // A shift may run past the company's midnight: the open record not yet closed by
        // itself ends now, with the minutes actually worked.
        closeStaleLocked(db, user, now, calendar);
        auto open = openRecordLocked(db, user);
        if (!open)
            return {Office::NotIn, std::nullopt};
        db.prepare("UPDATE attendance SET office_out = ? WHERE id = ?")
            .bind(1, toMillis(std::max(now, open->officeIn)))
            .bind(2, open->id)
            .run();
        return {Office::Recorded, attendanceLocked(db, open->id)};
    });
}

// Selects by created_at, not office_in. The upper bound is exclusive, so adjoining ranges never
// return the same record twice, and the id settles the order of equal times.
std::vector<AttendanceRow> Store::attendance(std::int64_t user, TimePoint from, TimePoint to)
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare(with("SELECT ", kAttendanceColumns,
                                  " FROM attendance WHERE user_id = ? AND created_at >= ?"
                                  " AND created_at < ? ORDER BY created_at DESC, id DESC"));
        st.bind(1, user).bind(2, toMillis(from)).bind(3, toMillis(to));
        std::vector<AttendanceRow> out;
        while (st.step())
            out.push_back(readAttendance(st));
        return out;
    });
}

std::vector<AttendanceRow> Store::allAttendance(std::optional<std::int64_t> user)
{
    return read([&](sql::Connection &db) {
        // One bound value serves both uses of ?1: an empty `user` becomes NULL and lets every row
        // through. The CAST gives PostgreSQL a definite type for a parameter that IS NULL alone
        // does not reveal.
        auto st = db.prepare(with("SELECT ", kAttendanceColumns,
                                  " FROM attendance WHERE CAST(?1 AS BIGINT) IS NULL OR user_id = ?1"
                                  " ORDER BY created_at DESC, id DESC"));
        st.bind(1, user);
        std::vector<AttendanceRow> out;
        while (st.step())
            out.push_back(readAttendance(st));
        return out;
    });
}

Store::LeaveOutcome Store::addLeave(const LeaveRow &l, std::optional<LeaveQuota> quota)
{
    return transact([&](sql::Connection &db) -> LeaveOutcome {
        lockEmployee(db, l.userId);
        if (quota) {
            auto st = db.prepare("SELECT COUNT(*) FROM leaves WHERE user_id = ? AND created_at >= ? AND created_at < ?"
                                 " AND declined_at IS NULL");
            st.bind(1, l.userId)
                .bind(2, toMillis(quota->dayStart))
                .bind(3, toMillis(quota->dayStart + std::chrono::hours{24}));
            if (st.step() && st.integer(0) >= std::int64_t(quota->maxPerDay))
                return {LeaveAdd::OverQuota, 0, {}};
        }
        {
            // Whole-day leaves may not overlap; an early out or a late arrival is asked once a day.
            // A declined request holds nothing: the employee may ask again.
            auto st = l.type == AdvanceLeave
                          ? db.prepare("SELECT day FROM leaves WHERE user_id = ?1 AND type = ?4"
                                       " AND day <= ?3 AND end_day >= ?2 AND declined_at IS NULL ORDER BY day LIMIT 1")
                          : db.prepare("SELECT day FROM leaves WHERE user_id = ?1 AND type = ?4"
                                       " AND type IN (1, 3) AND day = ?2 AND end_day = ?3 AND declined_at IS NULL"
                                       " LIMIT 1");
            st.bind(1, l.userId).bind(2, l.day).bind(3, l.endDay).bind(4, l.type);
            if (st.step()) {
                LeaveOutcome conflict{LeaveAdd::Conflict, 0, st.text(0)};
                if (conflict.conflictDay < l.day)
                    conflict.conflictDay = l.day;
                return conflict;
            }
        }
        auto st = db.prepare("INSERT INTO leaves(user_id, type, day, end_day, from_at, to_at, reason,"
                             " is_approved, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, 0, ?) RETURNING id");
        st.bind(1, l.userId)
            .bind(2, l.type)
            .bind(3, l.day)
            .bind(4, l.endDay)
            .bind(5, toOptionalMillis(l.from))
            .bind(6, toOptionalMillis(l.to))
            .bind(7, l.reason)
            .bind(8, toMillis(l.createdAt))
            .step();
        return {LeaveAdd::Recorded, st.integer(0), {}};
    });
}

std::optional<LeaveRow> Store::leave(std::int64_t id)
{
    return read([&](sql::Connection &db) -> std::optional<LeaveRow> {
        auto st = db.prepare(with("SELECT ", kLeaveColumns, " FROM leaves WHERE id = ?"));
        if (!st.bind(1, id).step())
            return std::nullopt;
        return readLeave(st);
    });
}

std::vector<LeaveRow> Store::leaves(std::int64_t user, const std::string &firstDay, const std::string &lastDay)
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare(with("SELECT ", kLeaveColumns,
                                  " FROM leaves WHERE user_id = ? AND day <= ? AND end_day >= ?"
                                  " ORDER BY created_at DESC, id DESC"));
        // The last day is bound before the first, because a leave touches the range when it starts
        // by the range's end and ends no earlier than its start. A leave from 30 April to 2 May is
        // thus found for 1 to 31 May.
        st.bind(1, user).bind(2, lastDay).bind(3, firstDay);
        std::vector<LeaveRow> out;
        while (st.step())
            out.push_back(readLeave(st));
        return out;
    });
}

std::vector<LeaveRow> Store::leavesRequested(std::int64_t user, TimePoint from, TimePoint until)
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare(with("SELECT ", kLeaveColumns,
                                  " FROM leaves WHERE user_id = ? AND created_at >= ? AND created_at < ?"
                                  " AND declined_at IS NULL ORDER BY created_at DESC, id DESC"));
        st.bind(1, user).bind(2, toMillis(from)).bind(3, toMillis(until));
        std::vector<LeaveRow> out;
        while (st.step())
            out.push_back(readLeave(st));
        return out;
    });
}

std::vector<LeaveRow> Store::shortLeavesOn(std::int64_t user, const std::string &day)
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare(with("SELECT ", kLeaveColumns,
                                  " FROM leaves WHERE user_id = ? AND day = ? AND type IN (1, 2, 3)"
                                  " AND declined_at IS NULL ORDER BY created_at, id"));
        st.bind(1, user).bind(2, day);
        std::vector<LeaveRow> out;
        while (st.step())
            out.push_back(readLeave(st));
        return out;
    });
}

std::vector<LeaveRow> Store::allLeaves(std::optional<std::int64_t> user, bool pendingOnly)
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare(with("SELECT ", kLeaveColumns,
                                  " FROM leaves WHERE (CAST(?1 AS BIGINT) IS NULL OR user_id = ?1)"
                                  " AND (?2 = 0 OR (is_approved = 0 AND declined_at IS NULL))"
                                  " ORDER BY created_at DESC, id DESC"));
        st.bind(1, user).bind(2, pendingOnly ? 1 : 0);
        std::vector<LeaveRow> out;
        while (st.step())
            out.push_back(readLeave(st));
        return out;
    });
}

bool Store::approveLeave(std::int64_t id)
{
    return approveLeave(id, "the leave-approve command", systemNow()).result == LeaveDecision::Done;
}

namespace {

// Why a decision changed no row: no such leave, or the other decision was taken first.
Store::LeaveDecided decidedBefore(sql::Connection &db, std::int64_t id)
{
    auto st = db.prepare("SELECT user_id, is_approved, declined_at FROM leaves WHERE id = ?");
    st.bind(1, id);
    if (!st.step())
        return {};
    return {st.isNull(2) ? Store::LeaveDecision::Approved : Store::LeaveDecision::Declined, st.integer(0)};
}

} // namespace

Store::LeaveDecided Store::approveLeave(std::int64_t id, const std::string &by, TimePoint at)
{
    return transact([&](sql::Connection &db) -> LeaveDecided {
        // The first approval is the one kept: approving again changes nothing.
        auto st = db.prepare("UPDATE leaves SET is_approved = 1, approved_by = COALESCE(approved_by, ?), "
                             "approved_at = COALESCE(approved_at, ?) WHERE id = ? AND declined_at IS NULL"
                             " RETURNING user_id");
        st.bind(1, by).bind(2, toMillis(at)).bind(3, id);
        if (st.step())
            return {LeaveDecision::Done, st.integer(0)};
        return decidedBefore(db, id);
    });
}

Store::LeaveDecided Store::declineLeave(std::int64_t id, const std::string &by, const std::string &note, TimePoint at)
{
    return transact([&](sql::Connection &db) -> LeaveDecided {
        auto st = db.prepare("UPDATE leaves SET declined_by = ?, declined_at = ?, decline_note = ?"
                             " WHERE id = ? AND is_approved = 0 AND declined_at IS NULL RETURNING user_id");
        st.bind(1, by).bind(2, toMillis(at)).bind(3, note).bind(4, id);
        if (st.step())
            return {LeaveDecision::Done, st.integer(0)};
        auto before = decidedBefore(db, id);
        // Declining again keeps the first decline and its note.
        if (before.result == LeaveDecision::Declined)
            before.result = LeaveDecision::Done;
        return before;
    });
}

// Adds a row and leaves earlier ones as they are, including their active flags.
std::int64_t Store::publishVersion(int os, const std::string &version, const std::optional<std::string> &url,
                                   bool active, TimePoint now)
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare("INSERT INTO app_versions(os, version, url, active, published_at) VALUES(?, ?, ?, ?, ?)"
                             " RETURNING id");
        st.bind(1, os).bind(2, version).bind(3, url).bind(4, active ? 1 : 0).bind(5, toMillis(now)).step();
        return st.integer(0);
    });
}

// Latest means the highest id, not the greatest version text or publishing time. The row is
// returned even when it is not active, so the caller has to look at that flag.
std::optional<PublishedVersion> Store::latestVersion(int os)
{
    return read([&](sql::Connection &db) -> std::optional<PublishedVersion> {
        auto st = db.prepare("SELECT id, os, version, url, active, published_at FROM app_versions"
                             " WHERE os = ? ORDER BY id DESC LIMIT 1");
        if (!st.bind(1, os).step())
            return std::nullopt;
        // The values fill PublishedVersion by position, so the SELECT list must follow the order
        // of its fields; versions() relies on the same order.
        return PublishedVersion{st.integer(0),      int(st.integer(1)), st.text(2),
                                st.optionalText(3), st.integer(4) != 0, fromMillis(st.integer(5))};
    });
}

std::vector<PublishedVersion> Store::versions()
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare("SELECT id, os, version, url, active, published_at FROM app_versions ORDER BY id DESC");
        std::vector<PublishedVersion> out;
        while (st.step())
            out.push_back({st.integer(0), int(st.integer(1)), st.text(2), st.optionalText(3), st.integer(4) != 0,
                           fromMillis(st.integer(5))});
        return out;
    });
}

} // namespace presentia::server
