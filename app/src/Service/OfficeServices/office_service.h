#pragma once
#include "Models/AllLeaveModel/all_leave_model.h"
#include "Models/UserOfficeTime/officeout.h"
#include "Models/UserTodayLeavesTime/today_shortleave.h"
#include "Models/VersionModel/version_model.h"
#include "Models/leave_type.h"
#include "Models/date_time.h"
#include "Models/number.h"
#include "CustomException/custom_exception.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stdexcept>

// How long an office-in stays open for its office-out, past midnight included: long enough for a
// day shift worked late or a night shift, short enough that an office-in forgotten yesterday
// does not offer "Office Out" the next morning.
inline constexpr std::chrono::hours kOpenShiftLimit{16};
// The services' words for "the state asked for holds already".
inline constexpr const char *kAlreadyOfficeIn = "Already Office In";
inline constexpr const char *kNotOfficeIn = "You have not marked office in.";

// An endpoint that needs the session was called while nobody is signed in: a fault of the
// caller, raised before anything is sent (deliberately not a CustomExcepton).
class NoSessionError : public std::logic_error {
public:
    NoSessionError() : std::logic_error("a request that needs a session was made while nobody is signed in") {}
};

// The tracking service answered a screenshot upload and refused what it carried (a 4xx other
// than 401, 408 and 429): the same files sent again would be refused again.
class ScreenshotsRefused : public CustomExcepton {
public:
    using CustomExcepton::CustomExcepton;
};

// The backend client for the attendance and the tracking service. Every asynchronous
// method reports its failures as CustomExcepton unless its comment says otherwise.
class OffcieService {
public:
    virtual ~OffcieService() = default;

    // Attendance.
    virtual QCoro::Task<void> officeIn() = 0;
    virtual QCoro::Task<void> officeOut() = 0;
    // Local day markers only; nothing is sent.
    virtual bool alreadyOfficeIn() = 0;
    virtual bool alreadyOfficeOut() = 0;
    // When the office-in still open began, if less than kOpenShiftLimit ago, whatever its day:
    // a late shift runs past midnight. Local markers only.
    virtual std::optional<DateTime> openShiftSince() = 0;
    virtual QCoro::Task<OfficeOutTimeModel> userSchedule() = 0;
    virtual QCoro::Task<TodayShortLeave> todayuserLeave() = 0;

    // Leaves. Times of day as "H:m", days as ISO-8601 text of local midnight.
    virtual QCoro::Task<void> applyForAdvanceLeave(LeaveType leaveType, QString reason, QString to,
                                                   std::optional<QString> from) = 0;
    // Without a start time ("from" is sent empty). An overload rather than a default
    // argument: GCC 12 destroys a default argument twice inside a co_await expression.
    QCoro::Task<void> applyForAdvanceLeave(LeaveType leaveType, QString reason, QString to)
    {
        return applyForAdvanceLeave(leaveType, std::move(reason), std::move(to), std::nullopt);
    }
    // One whole day: "date", and "reason" when one is given.
    virtual QCoro::Task<void> singleDayLeave(QString date, std::optional<QString> reason) = 0;
    QCoro::Task<void> singleDayLeave(QString date) { return singleDayLeave(std::move(date), std::nullopt); }
    virtual QCoro::Task<AllLeavesModel> getAllLeaves(bool forceRefresh) = 0;

    // Tracking.
    // `takenAt`, when known, goes along as "taken_at" (RFC 3339): the moment of the capture,
    // which differs from the moment of arrival for a screenshot sent again later. A refusal of
    // what was sent (the files themselves) raises ScreenshotsRefused.
    virtual QCoro::Task<void> uploadScreenShot(QStringList files, Number userId, std::optional<QDateTime> takenAt) = 0;
    QCoro::Task<void> uploadScreenShot(QStringList files, Number userId)
    {
        return uploadScreenShot(std::move(files), std::move(userId), std::nullopt);
    }
    virtual QCoro::Task<void> screenOn(Number userId) = 0;
    virtual QCoro::Task<void> screenof(Number userId) = 0;
    virtual QCoro::Task<void> sendStatus(Number userId, bool active) = 0;
    // None when the service gives no usable frequency (only a 422 raises).
    virtual QCoro::Task<std::optional<Number>> getFrequency(Number userId) = 0;
    virtual QCoro::Task<void> setUserAppVersion(QString version, Number userId) = 0;

    // The application published on the attendance service.
    virtual QCoro::Task<VersionModel> getAppVersion() = 0;
};
