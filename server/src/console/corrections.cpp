#include "console/corrections.h"

#include "console/console.h"
#include "console/page_support.h"
#include "console/scope.h"
#include "log.h"
#include "route_support.h"

namespace presentia::server::console {

CorrectionTimes correctionTimes(const Day &day, const std::string &in, const std::string &out, TimePoint now)
{
    const auto inMinute = parseClockTime(in);
    if (!inMinute)
        throw HttpError(422, "Give the office-in time as HH:MM, for example 09:30.");
    CorrectionTimes t{companyTime(day, *inMinute), std::nullopt};
    if (!out.empty()) {
        const auto outMinute = parseClockTime(out);
        if (!outMinute)
            throw HttpError(422, "Give the office-out time as HH:MM, or leave it empty while the person is still in.");
        if (*outMinute == *inMinute)
            throw HttpError(422, "The office-out must come after the office-in.");
        // A late shift ends after midnight: an earlier clock time is on the next day.
        t.out = *outMinute > *inMinute ? companyTime(day, *outMinute) : companyTime(addDays(day, 1), *outMinute);
    }
    if (t.in > now || (t.out && *t.out > now))
        throw HttpError(422, "A correction cannot set a time later than now.");
    return t;
}

std::string correctionClock(const Day &day, const std::optional<TimePoint> &t)
{
    if (!t)
        return "still in";
    return localClock(*t) + (companyDate(*t) == day ? "" : " the next day");
}

namespace {

std::string monthParam(const Form &form)
{
    const auto month = form.required("month", 7);
    if (month.size() != 7 || !parseDayText(month + "-01"))
        throw HttpError(400, "The month must be written as YYYY-MM.");
    return month;
}

} // namespace

Answer Console::correct(Context &c)
{
    const auto user = c.form->requiredInteger("user", 1, kMaxId);
    const auto day = parseDayText(c.form->required("day", 10));
    if (!day)
        throw HttpError(400, "The day must be written as YYYY-MM-DD.");
    const auto employee = visibleEmployeeOr404(store_, c.who, user);
    std::optional<std::int64_t> record;
    if (const auto r = c.form->optional("record", 20))
        record = c.form->requiredInteger("record", 1, kMaxId);
    auto reason = c.form->text("reason", true).value_or("");
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\n' || reason.back() == '\r'))
        reason.pop_back();
    while (!reason.empty() && (reason.front() == ' ' || reason.front() == '\n'))
        reason.erase(reason.begin());
    if (reason.empty())
        throw HttpError(422, "Give a reason for the correction: it is kept with it in the audit log.");
    if (reason.size() > kMaxCorrectionReason)
        throw HttpError(422, "The reason may be at most 500 characters.");
    const auto now = clock_();
    const auto times = correctionTimes(*day, c.form->text("in").value_or(""), c.form->text("out").value_or(""), now);
    // What the record held before, for the audit line.
    std::optional<AttendanceRow> before;
    if (record) {
        for (const auto &r : store_.attendance(user, companyMidnight(*day), companyMidnight(addDays(*day, 1))))
            if (r.id == *record)
                before = r;
        if (!before)
            throw HttpError(404, "There is no such record on this day.");
    }
    const auto outcome = store_.correctAttendance(user, record, times.in, times.out, reason, c.who.user.email, now);
    const auto month = dayText(*day).substr(0, 7);
    switch (outcome.result) {
    case Store::Correct::Done:
        break;
    case Store::Correct::Unknown:
        throw HttpError(404, "There is no such record on this day.");
    case Store::Correct::MonthClosed:
        throw HttpError(422, "The month " + month
                                 + " is closed, so its records cannot change. An admin can reopen it on the Month "
                                   "page.");
    case Store::Correct::Overlaps:
        throw HttpError(422, "These times overlap another record of " + employeeLabel(employee)
                                 + "; correct that record instead.");
    case Store::Correct::AlreadyOpen:
        throw HttpError(422, employeeLabel(employee)
                                 + " already has a record without office-out; give this one an office-out time.");
    }
    auto e = by(c.who, "correction");
    e.employee = user;
    e.day = dayText(*day);
    e.detail = (before ? "office in " + correctionClock(*day, before->officeIn) + " to "
                       : std::string("record added, office in "))
               + correctionClock(*day, times.in) + ", office out "
               + (before ? correctionClock(*day, before->officeOut)
                               + (before->closedAutomatically ? " (automatic)" : "") + " to "
                         : std::string())
               + correctionClock(*day, times.out) + "; reason: " + reason;
    accounts_.audit(e);
    logLine("console: " + printable(c.who.user.email) + " corrected attendance of employee " + std::to_string(user)
            + " on " + dayText(*day));
    return redirect("/day?user=" + std::to_string(user) + "&day=" + dayText(*day) + "&done=corrected");
}

Answer Console::closeMonth(Context &c)
{
    const auto month = monthParam(*c.form);
    const auto outcome = store_.closeMonth(month, c.who.user.email, clock_());
    switch (outcome.result) {
    case Store::MonthClose::Done:
        break;
    case Store::MonthClose::AlreadyClosed:
        return redirect("/month?month=" + month + "&done=month-closed");
    case Store::MonthClose::NotEnded:
        throw HttpError(422, "The month " + month + " has not ended yet: it can be closed once it is over.");
    case Store::MonthClose::StillIn: {
        std::string names;
        for (const auto id : outcome.stillIn) {
            const auto e = store_.employee(id);
            names += (names.empty() ? "" : ", ") + (e ? employeeLabel(*e) : "#" + std::to_string(id));
        }
        throw HttpError(422, "Not yet: still in from " + month + ": " + names
                                 + ". Their records close with their office-out, or by themselves later.");
    }
    }
    auto e = by(c.who, "month-close");
    e.day = month;
    e.detail = month;
    accounts_.audit(e);
    logLine("console: " + printable(c.who.user.email) + " closed the month " + month);
    return redirect("/month?month=" + month + "&done=month-closed");
}

Answer Console::reopenMonth(Context &c)
{
    const auto month = monthParam(*c.form);
    if (store_.reopenMonth(month)) {
        auto e = by(c.who, "month-reopen");
        e.day = month;
        e.detail = month;
        accounts_.audit(e);
        logLine("console: " + printable(c.who.user.email) + " reopened the month " + month);
    }
    return redirect("/month?month=" + month + "&done=month-reopened");
}

} // namespace presentia::server::console
