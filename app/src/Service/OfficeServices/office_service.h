#pragma once
#include "Models/AllLeaveModel/all_leave_model.h"
#include "Models/UserOfficeTime/officeout.h"
#include "Models/UserTodayLeavesTime/today_shortleave.h"
#include "Models/VersionModel/version_model.h"
#include "Models/leave_type.h"
#include "Models/number.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

// An endpoint that needs the session was called while nobody is signed in: a fault of the
// caller, raised before anything is sent (deliberately not a CustomExcepton).
class NoSessionError : public std::logic_error {
public:
    NoSessionError() : std::logic_error("a request that needs a session was made while nobody is signed in") {}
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
    virtual QCoro::Task<void> singleDayLeave(QString date) = 0;
    virtual QCoro::Task<AllLeavesModel> getAllLeaves(bool forceRefresh) = 0;

    // Tracking.
    virtual QCoro::Task<void> uploadScreenShot(QStringList files, Number userId) = 0;
    virtual QCoro::Task<void> screenOn(Number userId) = 0;
    virtual QCoro::Task<void> screenof(Number userId) = 0;
    virtual QCoro::Task<void> sendStatus(Number userId, bool active) = 0;
    // None when the service gives no usable frequency (only a 422 raises).
    virtual QCoro::Task<std::optional<Number>> getFrequency(Number userId) = 0;
    virtual QCoro::Task<void> setUserAppVersion(QString version, Number userId) = 0;

    // The application published on the attendance service.
    virtual QCoro::Task<VersionModel> getAppVersion() = 0;
};
