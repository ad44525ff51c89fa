#pragma once

#include "sqlite.h"
#include "timeutil.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace presentia::server {

inline constexpr double kDefaultFrequencyMinutes = 10;
inline constexpr int kDefaultScheduleFrom = 9 * 60;
inline constexpr int kDefaultScheduleTo = 18 * 60;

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

struct PublishedVersion {
    std::int64_t id = 0;
    int os = 0;
    std::string version;
    std::optional<std::string> url;
    bool active = false;
    TimePoint publishedAt;
};

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The service's one database. Every method is one atomic step under the store's lock,
// so a request's check and write cannot interleave with another request's.
class Store {
public:
    explicit Store(const std::filesystem::path &databaseFile);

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

    // Sign-in
    enum class SignIn { Ok, UnknownId, OtherComputer };
    struct SignInOutcome {
        SignIn result = SignIn::UnknownId;
        std::optional<Employee> employee;
    };
    SignInOutcome signIn(const std::string &uniqueIdHash, const std::string &laptopId,
                         const std::string &tokenHash, TimePoint now);
    std::optional<std::int64_t> userForToken(const std::string &tokenHash);

    // Attendance
    enum class Office { Recorded, AlreadyIn, NotIn };
    struct OfficeOutcome {
        Office result = Office::NotIn;
        std::optional<AttendanceRow> row;
    };
    OfficeOutcome officeIn(std::int64_t user, TimePoint now, const std::string &version);
    OfficeOutcome officeOut(std::int64_t user, TimePoint now);
    void closeStale(std::int64_t user, TimePoint now);
    // Records created in [from, to), newest first.
    std::vector<AttendanceRow> attendance(std::int64_t user, TimePoint from, TimePoint to);
    std::vector<AttendanceRow> allAttendance(std::optional<std::int64_t> user);

    // Leaves
    enum class LeaveAdd { Recorded, Conflict, OverQuota };
    struct LeaveOutcome {
        LeaveAdd result = LeaveAdd::Recorded;
        std::int64_t id = 0;
        std::string conflictDay;
    };
    LeaveOutcome addLeave(const LeaveRow &leave, std::optional<LeaveQuota> quota = std::nullopt);
    // Leaves whose days touch [firstDay, lastDay], newest first.
    std::vector<LeaveRow> leaves(std::int64_t user, const std::string &firstDay,
                                 const std::string &lastDay);
    std::vector<LeaveRow> shortLeavesOn(std::int64_t user, const std::string &day);
    std::vector<LeaveRow> allLeaves(std::optional<std::int64_t> user, bool pendingOnly);
    bool approveLeave(std::int64_t id);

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
    void addScreenEvent(std::int64_t user, bool screenOn, TimePoint at);
    std::vector<ScreenEventRow> screenEvents(std::optional<std::int64_t> user);
    void addStatus(std::int64_t user, bool active, TimePoint at);
    std::vector<StatusDayRow> statusDays(std::optional<std::int64_t> user);

    // Published application
    std::int64_t publishVersion(int os, const std::string &version,
                                const std::optional<std::string> &url, bool active, TimePoint now);
    std::optional<PublishedVersion> latestVersion(int os);
    std::vector<PublishedVersion> versions();

    // Runs `work(connection)` as one transaction under the store's lock, for features that keep
    // their own tables and queries beside the core ones.
    template <class Work>
    auto transact(Work &&work)
    {
        std::lock_guard lock(mutex_);
        sql::Transaction tx(db_);
        if constexpr (std::is_void_v<decltype(work(db_))>) {
            work(db_);
            tx.commit();
        } else {
            auto result = work(db_);
            tx.commit();
            return result;
        }
    }

private:
    std::optional<Employee> employeeLocked(std::int64_t id);
    void closeStaleLocked(std::int64_t user, TimePoint now);
    std::optional<AttendanceRow> openRecordLocked(std::int64_t user);
    std::optional<AttendanceRow> attendanceLocked(std::int64_t id);
    std::optional<ScreenshotQuota::Limit> screenshotQuotaExceededLocked(std::int64_t user,
                                                                        const ScreenshotQuota &quota, size_t count,
                                                                        std::int64_t bytes);
    void insertScreenshotsLocked(const std::vector<ScreenshotRow> &rows);

    std::mutex mutex_;
    sql::Connection db_;
};

} // namespace presentia::server
