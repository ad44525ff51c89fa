#include "service.h"

#include "crypto.h"
#include "forms.h"
#include "log.h"
#include "records.h"
#include "releases.h"
#include "route_support.h"
#include "store_calendar.h"

#include <cstring>

namespace presentia::server {

using nlohmann::json;

// Sign-in, office in and out, the schedule and the month of attendance.
void Service::attendanceRoutes()
{
    const Clock clock = options_.clock;

    // Sign-in binds the unique ID to the first computer that uses it.
    // Wrong sign-ins are limited per client address (a /64 for IPv6) and per attempted ID, with
    // growing delays, so unique IDs cannot be guessed at network speed. An address is held back
    // only briefly, so a right ID behind a busy office address still gets through.
    post("/api/login", [this, clock](const Request &req) {
        using Limit = SignInLimiter;
        throwIfWaiting(signInLimiter_.wait(Limit::Address, req.remoteAddress));
        const auto form = Form::read(req);
        const auto uniqueId = form.required("userKey", kMaxUniqueIdLength);
        const auto laptopId = form.required("laptopID", kMaxLaptopIdLength);
        if (laptopId == "null")
            refuse("This computer reports no device identifier, so it cannot be registered. Please contact "
                   "your administrator.");
        const auto idHash = sha256Hex(uniqueId);
        throwIfWaiting(signInLimiter_.wait(Limit::Id, idHash));
        const auto token = randomHex(kTokenBytes);
        const auto outcome = store_.signIn(idHash, laptopId, sha256Hex(token), clock());
        if (outcome.result != Store::SignIn::Ok) {
            signInLimiter_.failed(Limit::Address, req.remoteAddress);
            signInLimiter_.failed(Limit::Id, idHash);
        }
        switch (outcome.result) {
        case Store::SignIn::UnknownId:
            refuse("This unique ID is not known. Please check it and try again.");
        case Store::SignIn::OtherComputer:
            refuse("This unique ID is already registered on another computer. Ask your administrator to "
                   "release it.");
        case Store::SignIn::Ok:
            break;
        }
        signInLimiter_.succeeded(Limit::Id, idHash);
        return json{{"token", token}, {"user", userJson(*outcome.employee)}};
    });

    postSignedIn("/api/officeIn", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        const auto version = form.required("version", kMaxVersionLength);
        form.optional("time", kMaxDateLength);
        const auto outcome = store_.officeIn(user, clock(), version);
        if (outcome.result == Store::Office::AlreadyIn)
            refuse("Already Office In");
        return json{{"msg", "Office in recorded."}, {"data", attendanceJson(*outcome.row, {})}};
    });

    postSignedIn("/api/officeOut", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        form.required("version", kMaxVersionLength);
        const auto now = clock();
        const auto outcome = store_.officeOut(user, now);
        if (outcome.result == Store::Office::NotIn)
            refuse("You have not marked office in.");
        const auto day = dayText(companyDate(outcome.row->officeIn));
        return json{{"msg", "Office out recorded."},
                    {"data", attendanceJson(*outcome.row, approvedSpecificTime(store_.leaves(user, day, day)))}};
    });

    getSignedIn("/api/user-schedule", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto employee = store_.employee(user);
        if (!employee)
            throw HttpError(401, kUnauthenticated);
        // While a shift is still open (a late shift past midnight), its office-out is judged by
        // the schedule of the day it began; a night shift's arrival after midnight by the
        // shift still running.
        const auto now = clock();
        const auto open = store_.openShift(user, now);
        const auto calendar = loadWorkCalendar(store_, user);
        const auto window = calendar.desktopSchedule(*employee,
                                                     calendar.shiftDayAt(*employee, open ? open->officeIn : now));
        return json{{"from", isoUtc(window.start)}, {"to", isoUtc(window.end)}};
    });

    // The current company-local month, newest first.
    postSignedIn("/api/user-attendance", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto now = clock();
        store_.closeStale(user, now);
        const auto first = firstOfMonth(companyDate(now));
        const auto next = firstOfNextMonth(first);
        const auto leaves = approvedSpecificTime(
            store_.leaves(user, dayText(first), dayText(Day{std::chrono::sys_days{next} - std::chrono::days{1}})));
        json data = json::array();
        for (const auto &row : store_.attendance(user, companyMidnight(first), companyMidnight(next)))
            data.push_back(attendanceJson(row, leaves));
        return json{{"data", data}};
    });
}

} // namespace presentia::server
