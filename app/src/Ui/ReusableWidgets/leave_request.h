#pragma once
#include "Models/leave_type.h"
#include "Models/mode_type.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QString>
#include <QTime>

#include <functional>
#include <memory>
#include <optional>

class OffcieService;

// The leave pages of both layouts share what they check and what they send; only the
// widgets differ.

// "H:m" on the 24-hour clock without padding: 09:05 is "9:5", midnight "0:0".
QString timeOfDayText(QTime time);
// The day at local midnight as the service reads it: "2025-03-05T00:00:00.000". Written
// from the date itself, so a zone that skips midnight cannot move it to another hour.
QString localMidnightText(QDate day);
// What a time box shows: the user's short time format, or "Select Time".
QString timeBoxText(const std::optional<QTime> &time);
// What a date box shows: "5,March,2025", or "Select Date".
QString dateBoxText(const std::optional<QDate> &day);

// How much reason a layout asks for before anything is sent.
struct ReasonRule {
    int minimumLength;
    QString message;
    static ReasonRule desktop() { return {1, QStringLiteral("kindly Enter Reason")}; }
    static ReasonRule phone() { return {5, QStringLiteral("kindly Enter Reason Or Reason is too short")}; }
};

// One request, ready for the attendance service.
struct LeaveRequest {
    // None: a whole single day, sent through singleDayLeave with `day` and the reason.
    std::optional<LeaveType> type;
    QString reason;
    QString to;
    std::optional<QString> from;
    QString day;

    QCoro::Task<void> sendThrough(OffcieService &repository) const;
};

// Early office out (one time) or a span of time (from, to) today.
struct ShortLeaveInput {
    ModeType mode = ModeType::earlyOfficeOut;
    std::optional<QTime> first;  // the office-out time, or "From"
    std::optional<QTime> second; // "To"
    QString reason;

    // After a request is taken: the mode stays, what was asked for is done.
    void clearChoice()
    {
        first.reset();
        second.reset();
    }

    // The message of the first check that fails, in the order the user is told.
    std::optional<QString> problem(const ReasonRule &rule) const;
    LeaveRequest request() const;
};

// The time the employee expects to reach the office today.
struct LateInput {
    std::optional<QTime> reachTime;
    QString reason;

    std::optional<QString> problem(const ReasonRule &rule) const;
    LeaveRequest request() const;
};

// Whole days: one day (sickLeave) or from one day to another (spcificDays).
struct AdvanceLeaveInput {
    ModeType mode = ModeType::spcificDays;
    std::optional<QDate> first;  // the day, or "From"
    std::optional<QDate> second; // "To"
    QString reason;

    std::optional<QString> problem() const;
    LeaveRequest request() const;
};

// The days the date pickers offer: today through today + 60000 days.
QDate firstPickableDay();
QDate lastPickableDay();
// The current time of day, where the time pickers start.
QTime timeOfDayNow();

// A page's Submit once its input is read: tells `problem` when there is one; otherwise sends
// `request` under the loading overlay (closed once) and tells the outcome. The success toast
// and `whenSent` (if any) only while `page` still lives; a failure is always told.
QCoro::Task<void> submitLeave(QObject *page, std::shared_ptr<OffcieService> repository, std::optional<QString> problem,
                              LeaveRequest request, QString successText, std::function<void()> whenSent);
