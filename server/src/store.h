#pragma once

#include "auto_close.h"
#include "db_pool.h"
#include "sql.h"
#include "timeutil.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace presentia::server {

inline constexpr double kDefaultFrequencyMinutes = 10;
inline constexpr int kDefaultScheduleFrom = 9 * 60;
inline constexpr int kDefaultScheduleTo = 18 * 60;
// How long an open record stays open for its office-out: a late shift runs past midnight.
inline constexpr std::chrono::hours kOpenShiftLimit{24};

struct Employee {
    std::int64_t id = 0;
    std::string email;
    std::optional<std::string> name;
    std::optional<std::string> father;
    int scheduleFrom = kDefaultScheduleFrom; // minutes of the company-local day
    int scheduleTo = kDefaultScheduleTo;
    std::optional<std::string> laptopId;
    double frequency = kDefaultFrequencyMinutes;
    std::optional<std::string> appVersion;
    bool demo = false;
    // The team: a department's name (empty: none) and the console account that manages them.
    std::string department;
    std::optional<std::int64_t> managerId;
    // A deactivated employee cannot sign in; their records stay.
    bool active = true;
    // Whether they are told by e-mail when a request of theirs is approved or declined.
    bool mailDecisions = true;
};

struct EmployeeChanges {
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::optional<std::string> father;
    std::optional<int> scheduleFrom;
    std::optional<int> scheduleTo;
};

struct AttendanceRow {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    TimePoint officeIn;
    TimePoint createdAt;
    std::optional<TimePoint> officeOut;
    bool closedAutomatically = false;
};

// One change of a record's times from the console: who made it, when, why, and the times
// before (none for a record added) and after.
struct AttendanceCorrection {
    std::int64_t id = 0;
    std::int64_t attendanceId = 0;
    std::int64_t userId = 0;
    std::string day; // the record's company day
    std::optional<TimePoint> oldIn;
    std::optional<TimePoint> oldOut;
    bool oldClosedAutomatically = false;
    TimePoint newIn;
    std::optional<TimePoint> newOut;
    std::string reason;
    std::string by;
    TimePoint at;
};

// A month whose records no longer change ("YYYY-MM").
struct ClosedMonth {
    std::string month;
    std::string closedBy;
    TimePoint closedAt;
};

enum LeaveType { EarlyOut = 1, SpecificTime = 2, Late = 3, AdvanceLeave = 4 };

struct LeaveRow {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    int type = 0;
    std::string day;    // company-local "YYYY-MM-DD"
    std::string endDay; // last day of an advance leave; equal to `day` otherwise
    std::optional<TimePoint> from;
    std::optional<TimePoint> to;
    std::string reason;
    int isApproved = 0;
    TimePoint createdAt;
    // Who approved it (a console user's email, or the command) and when; none while pending.
    std::optional<std::string> approvedBy;
    std::optional<TimePoint> approvedAt;
    // Who declined it, when and why. A declined request stays for the console only: the desktop
    // client knows pending and approved, and would show it as one of them.
    std::optional<std::string> declinedBy;
    std::optional<TimePoint> declinedAt;
    std::string declineNote;
    bool declined() const { return declinedAt.has_value(); }
};

// A kind of leave with its yearly allowance in working days; none: no limit (unpaid leave).
struct LeaveCategory {
    std::int64_t id = 0;
    std::string name;
    std::optional<int> allowanceDays;
};

// One employee's own terms for a category: an allowance in place of the company's, and whether
// it is the category their requests are approved in unless the approver says otherwise.
struct LeaveAllowance {
    std::int64_t userId = 0;
    std::int64_t categoryId = 0;
    std::optional<int> allowanceDays;
    bool isDefault = false;
};

struct ScreenshotRow {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    std::string day;
    std::string token; // random name of the stored file, also its name while incoming
    std::string file;  // path below the data folder
    std::string originalName;
    std::int64_t bytes = 0;
    std::string contentType;
    TimePoint receivedAt;
    std::string sha256; // hex digest of the stored bytes
    // When the client took it, if it said so; `day` is that moment's company day.
    std::optional<TimePoint> takenAt = {};
};

// What an employee may upload: screenshots received after `hourStart`, and bytes received on the
// company day that starts at `dayStart`.
struct ScreenshotQuota {
    enum Limit { PerHour, BytesPerDay };
    TimePoint hourStart;
    size_t maxPerHour = 0;
    TimePoint dayStart;
    std::int64_t maxBytesPerDay = 0;
};

// Leave requests sent on the company day that starts at `dayStart`.
struct LeaveQuota {
    TimePoint dayStart;
    size_t maxPerDay = 0;
};

struct ScreenEventRow {
    std::int64_t id = 0;
    std::int64_t userId = 0;
    bool screenOn = false;
    TimePoint at;
};

struct StatusDayRow {
    std::int64_t userId = 0;
    std::string day;
    std::int64_t activeReports = 0;
    std::int64_t idleReports = 0;
    int lastStatus = 0;
    TimePoint lastAt;
};

// A status report, a screen event or a bare session check made in a session's name, written with
// others in one transaction that also looks their sessions up: only a post whose session still
// exists and is `user`'s is stored, so a post found stored had its session until the commit.
struct TrackingPost {
    enum class Kind : unsigned char { Status, ScreenEvent, SessionCheck };
    Kind kind = Kind::Status;
    bool flag = false;     // active, or screen on
    std::int64_t user = 0; // the employee the post names; for a session check 0 is anyone
    TimePoint at = {};
    // The session's; empty: written for `user` as it stands, like the store's other records.
    std::string tokenHash = {};
};

enum class TrackingVerdict : unsigned char {
    Stored,          // for a session check: the session exists and is the claimed employee's
    Unauthenticated, // no such session (unknown, or ended)
    OtherUser,       // the session is another employee's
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

// The status posts among `posts`, one delta per (employee, day), sorted by that key: every writer
// takes the rows' locks in the same order, so two processes writing overlapping batches never
// wait on each other in a cycle.
std::vector<StatusDelta> aggregateStatus(std::span<const TrackingPost> posts);

struct PublishedVersion {
    std::int64_t id = 0;
    int os = 0;
    std::string version;
    std::optional<std::string> url;
    bool active = false;
    TimePoint publishedAt;
};

// A session unused for this long ends (its token answers 401); the service's default.
inline constexpr std::chrono::milliseconds kDefaultSessionIdleLimit = std::chrono::hours(24 * 30);

// Whether a session last used at `lastUsed` still counts at `now`, and whether its use should be
// written again (at most about once an hour, so a status post every 30 s writes nothing).
struct SessionAge {
    std::chrono::milliseconds idleLimit{0}; // 0: sessions never end by disuse
    bool expired(std::int64_t lastUsedMillis, TimePoint now) const;
    bool stale(std::int64_t lastUsedMillis, TimePoint now) const;
};
// Writes `now` as the last use of these sessions, one at a time in the order given (sorted, so
// two writers never wait on each other in a cycle).
void touchSessions(sql::Connection &db, const std::vector<std::string> &tokenHashes, TimePoint now);

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service's database on either engine. Every method is one transaction; a request's check
// and write cannot interleave with another request's for the same employee, in this process or
// another one on the same PostgreSQL database (the employee's row is locked first, and the
// per-day rules are also unique constraints).
class Store {
public:
    // An SQLite file.
    explicit Store(const std::filesystem::path &databaseFile);
    // `maxConnections` matters on PostgreSQL only (SQLite has one connection behind one lock).
    explicit Store(const sql::Target &database, size_t maxConnections = 16);

    sql::Engine engine() const { return pool_.target().engine; }
    // Without a password: fit for a log line.
    std::string describeDatabase() const { return sql::describe(pool_.target()); }

    // Employees
    std::int64_t addEmployee(const Employee &e, const std::string &uniqueIdHash, TimePoint now);
    bool updateEmployee(std::int64_t id, const EmployeeChanges &changes);
    // Also ends every session of the employee.
    bool setUniqueIdHash(std::int64_t id, const std::string &uniqueIdHash);
    bool uniqueIdHashTaken(const std::string &uniqueIdHash);
    std::optional<Employee> employee(std::int64_t id);
    std::optional<Employee> demoEmployee();
    std::vector<Employee> employees();
    bool releaseDevice(std::int64_t id);
    bool setFrequency(std::int64_t id, double minutes);
    void setAppVersion(std::int64_t id, const std::string &version, TimePoint now);
    // Teams and deactivation (store_people.cpp).
    bool setTeam(std::int64_t id, const std::string &department, std::optional<std::int64_t> managerId);
    // Deactivating also ends every session of the employee.
    bool setEmployeeActive(std::int64_t id, bool active, TimePoint now);
    bool setMailDecisions(std::int64_t id, bool on);
    // Employees whose manager is this console account, or everyone for none; by id.
    std::vector<Employee> employeesManagedBy(std::optional<std::int64_t> managerId);
    // The console account with this email (in any case), active or not.
    std::optional<std::int64_t> consoleUserByEmail(const std::string &email);
    // Whose request this is; none for an unknown leave.
    std::optional<std::int64_t> leaveOwner(std::int64_t leaveId);

    // Sign-in
    enum class SignIn { Ok, UnknownId, OtherComputer };
    struct SignInOutcome {
        SignIn result = SignIn::UnknownId;
        std::optional<Employee> employee;
    };
    SignInOutcome signIn(const std::string &uniqueIdHash, const std::string &laptopId, const std::string &tokenHash,
                         TimePoint now);
    // The session's employee; none for an unknown session or one unused for longer than the
    // idle limit. A use is written at most about once an hour.
    std::optional<std::int64_t> userForToken(const std::string &tokenHash, TimePoint now);
    std::optional<std::int64_t> userForToken(const std::string &tokenHash);
    void setSessionIdleLimit(std::chrono::milliseconds limit) { sessionAge_.idleLimit = limit; }
    // Whether the database answers at once (a trivial query within `deadline`, on a connection
    // no request waits for); one check at a time, a caller that cannot start one within the
    // deadline counts as no answer.
    bool databaseAnswers(std::chrono::milliseconds deadline);
    const SessionAge &sessionAge() const { return sessionAge_; }

    // Attendance
    enum class Office { Recorded, AlreadyIn, NotIn };
    struct OfficeOutcome {
        Office result = Office::NotIn;
        std::optional<AttendanceRow> row;
    };
    OfficeOutcome officeIn(std::int64_t user, TimePoint now, const std::string &version);
    // Closes the open record not yet closed by itself (autoClose()), whatever the company day.
    OfficeOutcome officeOut(std::int64_t user, TimePoint now);
    // Records left open past their autoClose() time end at their day's scheduled end, marked
    // as closed automatically: for one employee, or for everyone (before the console reads).
    void closeStale(std::int64_t user, TimePoint now);
    void closeStale(TimePoint now);
    void setAutoCloseMargin(std::chrono::minutes margin) { autoCloseMargin_ = margin; }
    std::chrono::minutes autoCloseMargin() const { return autoCloseMargin_; }
    // The open record an office-out would close now, if any.
    std::optional<AttendanceRow> openShift(std::int64_t user, TimePoint now);
    // Records created in [from, to), newest first.
    std::vector<AttendanceRow> attendance(std::int64_t user, TimePoint from, TimePoint to);
    std::vector<AttendanceRow> allAttendance(std::optional<std::int64_t> user);

    // Corrections and closed months (store_corrections.cpp). A correction gives a record of the
    // employee (or a new one, without `record`) these times, on the record's own day; none in a
    // closed month. Overlaps: another record of the employee covers part of the new span.
    enum class Correct { Done, Unknown, MonthClosed, Overlaps, AlreadyOpen };
    struct CorrectOutcome {
        Correct result = Correct::Unknown;
        std::int64_t attendanceId = 0;
    };
    CorrectOutcome correctAttendance(std::int64_t user, std::optional<std::int64_t> record, TimePoint in,
                                     std::optional<TimePoint> out, const std::string &reason, const std::string &by,
                                     TimePoint now);
    // Oldest first, for records whose day lies in [firstDay, lastDay].
    std::vector<AttendanceCorrection> corrections(std::optional<std::int64_t> user, const std::string &firstDay,
                                                  const std::string &lastDay);
    // Only a month that has ended, once nobody is still in from it (records left open are closed
    // by their rule first); `stillIn` names who is.
    enum class MonthClose { Done, AlreadyClosed, NotEnded, StillIn };
    struct MonthCloseOutcome {
        MonthClose result = MonthClose::Done;
        std::vector<std::int64_t> stillIn;
    };
    MonthCloseOutcome closeMonth(const std::string &month, const std::string &by, TimePoint now);
    // False when it was not closed.
    bool reopenMonth(const std::string &month);
    std::optional<ClosedMonth> closedMonth(const std::string &month);

    // Leaves
    enum class LeaveAdd { Recorded, Conflict, OverQuota };
    struct LeaveOutcome {
        LeaveAdd result = LeaveAdd::Recorded;
        std::int64_t id = 0;
        std::string conflictDay;
    };
    LeaveOutcome addLeave(const LeaveRow &leave, std::optional<LeaveQuota> quota = std::nullopt);
    // Leaves whose days touch [firstDay, lastDay], newest first.
    // Declined ones included: the console shows them.
    std::vector<LeaveRow> leaves(std::int64_t user, const std::string &firstDay, const std::string &lastDay);
    // What the employee's computer is told: leaves requested in [from, until), newest first, and
    // the day's short leaves; never a declined one.
    std::vector<LeaveRow> leavesRequested(std::int64_t user, TimePoint from, TimePoint until);
    std::vector<LeaveRow> shortLeavesOn(std::int64_t user, const std::string &day);
    // Pending only: neither approved nor declined.
    std::vector<LeaveRow> allLeaves(std::optional<std::int64_t> user, bool pendingOnly);
    std::optional<LeaveRow> leave(std::int64_t id);
    bool approveLeave(std::int64_t id);
    // Done: approved now or before (the first approval is kept). Declined: it was declined
    // before, and stays so. Unknown: no such leave.
    enum class LeaveDecision { Done, Unknown, Approved, Declined };
    struct LeaveDecided {
        LeaveDecision result = LeaveDecision::Unknown;
        std::int64_t userId = 0;
    };
    LeaveDecided approveLeave(std::int64_t id, const std::string &by, TimePoint at);
    // Done: declined now or before (the first decline is kept). Approved: it was approved
    // before, and stays so.
    LeaveDecided declineLeave(std::int64_t id, const std::string &by, const std::string &note, TimePoint at);

    // Leave categories and balances
    // Oldest first; the usual four (annual, sick, casual, unpaid) are added on first use.
    std::vector<LeaveCategory> leaveCategories();
    // None when a category of that name (in any case) exists.
    std::optional<std::int64_t> addLeaveCategory(const std::string &name, std::optional<int> allowanceDays);
    bool setLeaveCategoryAllowance(std::int64_t id, std::optional<int> allowanceDays);
    // No allowance and not the default removes the employee's own terms for that category.
    void setEmployeeLeaveAllowance(const LeaveAllowance &terms);
    std::vector<LeaveAllowance> employeeLeaveAllowances(std::optional<std::int64_t> user);
    // The category each leave was approved in, by leave id; leaves approved without one are absent.
    std::map<std::int64_t, std::int64_t> leaveCategoryOf(std::optional<std::int64_t> user);
    // As approveLeave; the first approval also records its category.
    LeaveDecided approveLeaveIn(std::int64_t id, const std::string &by, TimePoint at,
                                std::optional<std::int64_t> category);
    // Back to pending, when `by` approved it at `approvedSince` or later.
    enum class Undo { Done, Unknown, NotApproved, NotYours, TooLate };
    struct UndoOutcome {
        Undo result = Undo::Unknown;
        std::int64_t userId = 0;
    };
    UndoOutcome undoApproval(std::int64_t id, const std::string &by, TimePoint approvedSince);

    // Tracking
    void addScreenshots(const std::vector<ScreenshotRow> &rows);
    // The limit that `count` more screenshots of `bytes` in all would pass, if any.
    std::optional<ScreenshotQuota::Limit> screenshotQuotaExceeded(std::int64_t user, const ScreenshotQuota &quota,
                                                                  size_t count, std::int64_t bytes);
    // Records the rows (all of one employee) unless that passes a limit; then records nothing.
    std::optional<ScreenshotQuota::Limit> addScreenshotsWithin(const std::vector<ScreenshotRow> &rows,
                                                               const ScreenshotQuota &quota);
    void removeScreenshots(const std::vector<std::string> &tokens);
    std::optional<std::string> screenshotFile(const std::string &token);
    std::vector<ScreenshotRow> screenshots(std::optional<std::int64_t> user);
    // One transaction for the whole batch: its sessions looked up (on PostgreSQL those found stay
    // locked to the commit, so none can end in between), then the posts that passed written. One
    // verdict per post, in order. Throws when the batch cannot be stored; then none of it is.
    std::vector<TrackingVerdict> commitTrackingBatch(std::span<const TrackingPost> posts, TimePoint now);
    std::vector<ScreenEventRow> screenEvents(std::optional<std::int64_t> user);
    // One employee's screen events in [from, to), oldest first, after the last one before `from`
    // (it says how the screen stood when the span began).
    std::vector<ScreenEventRow> screenEventsAround(std::int64_t user, TimePoint from, TimePoint to);
    // One employee's reports of one company day, in all and per company-local hour.
    std::optional<StatusDayRow> statusDay(std::int64_t user, const std::string &day);
    struct HourReports {
        std::int64_t active = 0;
        std::int64_t idle = 0;
    };
    std::array<HourReports, 24> statusHours(std::int64_t user, const std::string &day);
    // Every employee's reports of the company days firstDay to lastDay, by employee.
    std::map<std::int64_t, HourReports> statusTotals(const std::string &firstDay, const std::string &lastDay);
    // One employee's screenshots of a company day in the order taken: one sent again after an
    // outage arrived later than those taken after it.
    std::vector<ScreenshotRow> screenshotsOn(std::int64_t user, const std::string &day);
    std::optional<ScreenshotRow> screenshot(std::int64_t id);
    std::vector<StatusDayRow> statusDays(std::optional<std::int64_t> user);

    // Published application
    std::int64_t publishVersion(int os, const std::string &version, const std::optional<std::string> &url, bool active,
                                TimePoint now);
    std::optional<PublishedVersion> latestVersion(int os);
    std::vector<PublishedVersion> versions();

    // Runs `work(connection)` as one transaction, for features that keep their own tables and
    // queries beside the core ones. On a serialisation failure or deadlock the transaction is
    // rolled back and `work` runs again, so it must not act outside the connection.
    template<class Work>
    auto transact(Work &&work)
    {
        for (int attempt = 1;; ++attempt) {
            auto c = pool_.acquire();
            try {
                sql::Transaction tx(*c);
                if constexpr (std::is_void_v<decltype(work(*c))>) {
                    work(*c);
                    tx.commit();
                    return;
                } else {
                    auto result = work(*c);
                    tx.commit();
                    return result;
                }
            } catch (const sql::Retry &) {
                if (attempt >= kAttempts)
                    throw;
            }
        }
    }

    // Copies every table of `from` into this store, which must hold no rows yet; ids are kept.
    // Returns the rows copied per table, in copy order.
    std::vector<std::pair<std::string, std::int64_t>> copyFrom(Store &from);
    // Every table of the schema, parents before children.
    std::vector<std::string> tables();

private:
    static constexpr int kAttempts = 5;

    // One statement or several reads without an explicit transaction.
    template<class Work>
    auto read(Work &&work)
    {
        auto c = pool_.acquire();
        return work(*c);
    }

    static std::optional<Employee> employeeLocked(sql::Connection &db, std::int64_t id);
    static void lockEmployee(sql::Connection &db, std::int64_t id);
    // Open records past their autoClose() time at `now`, and any whose office-in is before
    // `openedBefore`, end at their day's scheduled end.
    // The calendar is read before the transaction: its reads take a connection of their own.
    void closeStaleLocked(sql::Connection &db, std::int64_t user, TimePoint now, const WorkCalendar &calendar,
                          std::optional<TimePoint> openedBefore = std::nullopt) const;
    static std::optional<AttendanceRow> openRecordLocked(sql::Connection &db, std::int64_t user);
    static std::optional<AttendanceRow> attendanceLocked(sql::Connection &db, std::int64_t id);
    static std::optional<ScreenshotQuota::Limit> screenshotQuotaExceededLocked(sql::Connection &db, std::int64_t user,
                                                                               const ScreenshotQuota &quota,
                                                                               size_t count, std::int64_t bytes);
    static void insertScreenshotsLocked(sql::Connection &db, const std::vector<ScreenshotRow> &rows);

    ConnectionPool pool_;
    SessionAge sessionAge_;
    std::chrono::minutes autoCloseMargin_ = kDefaultAutoCloseMargin;
    std::timed_mutex probeLock_;
    sql::HealthProbe probe_{pool_.target()};
};

} // namespace presentia::server
