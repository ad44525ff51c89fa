#include "Ui/ReusableWidgets/leave_request.h"
#include "CustomException/custom_exception.h"
#include "Service/OfficeServices/office_service.h"
#include "Support/clock.h"
#include "Support/logging.h"
#include "Ui/ReusableWidgets/date_format.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "constants/string_constants.h"

#include <QLocale>

namespace {
constexpr qint64 kPickableDays = 60000;

// Read from Clock rather than QDate, so the pickable range and the picker's starting time share
// one clock.
QDate today()
{
    const DateTime now = Clock::now();
    return QDate(now.year(), now.month(), now.day());
}
} // namespace

// Hours and minutes are not padded: 09:05 becomes "9:5" and 14:30 becomes "14:30".
QString timeOfDayText(QTime time)
{
    return QString::number(time.hour()) + QLatin1Char(':') + QString::number(time.minute());
}

// 7 March 2024 becomes "2024-03-07T00:00:00.000", with no zone mark.
QString localMidnightText(QDate day)
{
    return QString::asprintf("%04d-%02d-%02dT00:00:00.000", day.year(), day.month(), day.day());
}

QString timeBoxText(const std::optional<QTime> &time)
{
    return time ? QLocale().toString(*time, QLocale::ShortFormat) : QStringLiteral("Select Time");
}

QString dateBoxText(const std::optional<QDate> &day)
{
    if (!day)
        return QStringLiteral("Select Date");
    // Only the date matters to this pattern: 7 March 2024 reads "7,March,2024".
    return formatDate(DateTime::utc(day->year(), day->month(), day->day()), "d,MMMM,y");
}

QCoro::Task<void> LeaveRequest::sendThrough(OffcieService &repository) const
{
    if (!type) {
        co_await repository.singleDayLeave(day, reason);
        co_return;
    }
    co_await repository.applyForAdvanceLeave(*type, reason, to, from);
}

std::optional<QString> ShortLeaveInput::problem(const ReasonRule &rule) const
{
    if (!first)
        return QStringLiteral("kindly Select Time");
    // A second time left over from the other mode is ignored, and a missing one matters only for a
    // span.
    if (mode == ModeType::forSpecificTime && !second)
        return QStringLiteral("kindly Select To Time");
    // Counted before trimming: a reason of spaces passes and goes out empty.
    if (reason.size() < rule.minimumLength)
        return rule.message;
    return std::nullopt;
}

LeaveRequest ShortLeaveInput::request() const
{
    LeaveRequest r;
    r.reason = reason.trimmed();
    if (mode == ModeType::forSpecificTime) {
        r.type = LeaveType::SPECIFIC_TIME;
        r.to = second ? timeOfDayText(*second) : QString();
        r.from = first ? timeOfDayText(*first) : QString();
    } else {
        // Whatever was chosen first, also as "From" before a mode switch, is the office-out time.
        r.type = LeaveType::EARLY_OUT;
        // `from` stays empty, as leaving early has a single time.
        r.to = first ? timeOfDayText(*first) : QString();
    }
    return r;
}

std::optional<QString> LateInput::problem(const ReasonRule &rule) const
{
    if (!reachTime)
        return QStringLiteral("kindly Select Time");
    // The length includes surrounding spaces, although request() trims them: with a minimum of 5,
    // "ab   " passes and is sent as "ab".
    if (reason.size() < rule.minimumLength)
        return rule.message;
    return std::nullopt;
}

LeaveRequest LateInput::request() const
{
    LeaveRequest r;
    r.type = LeaveType::LATE;
    r.reason = reason.trimmed();
    r.to = reachTime ? timeOfDayText(*reachTime) : QString();
    return r;
}

std::optional<QString> AdvanceLeaveInput::problem() const
{
    if (!first)
        return QStringLiteral("kindly Select FormDate");
    if (mode == ModeType::spcificDays && !second)
        return QStringLiteral("kindly Select To Date");
    if (reason.isEmpty())
        return QStringLiteral("kindly Enter Reason");
    return std::nullopt;
}

LeaveRequest AdvanceLeaveInput::request() const
{
    LeaveRequest r;
    r.reason = reason.trimmed();
    if (mode == ModeType::sickLeave) {
        r.day = first ? localMidnightText(*first) : QString();
        return r;
    }
    r.type = LeaveType::ADVANCE_LEAVES;
    r.to = second ? localMidnightText(*second) : QString();
    r.from = first ? localMidnightText(*first) : QString();
    return r;
}

QDate firstPickableDay() { return today(); }

// Both ends are worked out from the current day at each call, so the range moves on when midnight
// passes.
QDate lastPickableDay() { return today().addDays(kPickableDays); }

QTime timeOfDayNow()
{
    const DateTime now = Clock::now();
    // Seconds are dropped: 14:30:45 gives 14:30.
    return QTime(now.hour(), now.minute());
}

// Parameters are taken by value because the coroutine outlives the caller's expression; the shared
// pointer keeps the service alive across the wait.
QCoro::Task<void> submitLeave(QObject *page, std::shared_ptr<OffcieService> repository, std::optional<QString> problem,
                              LeaveRequest request, QString successText, std::function<void()> whenSent)
{
    // Refused before the overlay opens, so there is nothing to close.
    if (problem) {
        StringConstants::showToast(false, *problem);
        co_return;
    }
    const PageLife life(page);
    std::optional<QString> failure;
    StringConstants::onLoading();
    // The handlers only record a message. Success and these failures then meet at closeLoading,
    // and the toast comes after the overlay is gone. The general handler stands last so that it
    // does not take the more specific errors.
    try {
        co_await request.sendThrough(*repository);
    } catch (const CustomExcepton &e) {
        failure = e.exceptionmessage;
    } catch (const NoSessionError &e) {
        qCWarning(lcUi) << "A leave request without a session:" << e.what();
        failure = QStringLiteral("Nobody is signed in");
    } catch (const std::exception &e) {
        // Not a service answer (a fault of ours): the overlay still closes and the user hears of it.
        qCWarning(lcUi) << "Sending a leave request failed:" << e.what();
        failure = QString::fromUtf8(e.what());
    }
    StringConstants::closeLoading();
    // A failure is always told (the overlay that hid the page is gone by then); success only
    // while the page lives.
    if (failure) {
        StringConstants::showToast(false, *failure);
        co_return;
    }
    if (!life)
        co_return;
    StringConstants::showToast(true, successText);
    // The callback is optional and runs after the life test, so it may use the page's widgets.
    if (whenSent)
        whenSent();
}
