#include "service.h"

#include "crypto.h"
#include "forms.h"
#include "log.h"
#include "records.h"
#include "releases.h"
#include "route_support.h"

#include <cstring>

namespace presentia::server {

using nlohmann::json;

// Short leaves, late arrivals, early outs and advance leaves.
void Service::leaveRoutes()
{
    const Clock clock = options_.clock;

    getSignedIn("/api/user-today-short-leaves", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        json data = json::array();
        for (const auto &l : store_.shortLeavesOn(user, dayText(companyDate(clock()))))
            data.push_back(todayLeaveJson(l));
        return json{{"data", data}};
    });

    postSignedIn("/api/user-short-leaves", [this](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        const auto month = form.requiredInteger("month", 1, 12);
        const auto year = form.requiredInteger("year", 2000, 2100);
        const Day first{std::chrono::year{int(year)}, std::chrono::month{unsigned(month)}, std::chrono::day{1}};
        // The month's requests by when they were made, as the client lists them, whatever days
        // they ask for.
        json data = json::array();
        for (const auto &l :
             store_.leavesRequested(user, companyMidnight(first), companyMidnight(firstOfNextMonth(first))))
            data.push_back(leaveJson(l));
        return json{{"data", data}};
    });

    postSignedIn("/api/shortLeave", [this, clock](const Request &req) {
        const auto user = authenticate(req);
        const auto form = Form::read(req);
        const auto now = clock();
        const auto today = companyDate(now);
        LeaveRow leave;
        leave.userId = user;
        leave.createdAt = now;
        const auto typeText = form.text("type");
        if (!typeText || typeText->empty()) {
            // A single whole day: "date", and the reason when one is given.
            if (!form.text("date"))
                refuse("The type field is required.");
            const auto day = dayField(form, "date");
            leave.type = AdvanceLeave;
            leave.day = leave.endDay = dayText(day);
            leave.reason = form.optional("reason", kMaxReasonLength).value_or("");
        } else {
            leave.type = int(form.requiredInteger("type", 1, 4));
            leave.reason = form.required("reason", kMaxReasonLength, true);
            if (leave.type == AdvanceLeave) {
                const auto start = dayField(form, "start_date");
                const auto end = dayField(form, "end_date");
                if (std::chrono::sys_days{end} < std::chrono::sys_days{start})
                    refuse("The end_date field must not be before the start_date field.");
                if (std::chrono::sys_days{end} - std::chrono::sys_days{start} > kMaxLeaveSpan)
                    refuse("The end_date field must be within a year of the start_date field.");
                leave.day = dayText(start);
                leave.endDay = dayText(end);
                leave.from = companyMidnight(start);
                leave.to = companyMidnight(end);
            } else {
                const int to = clockField(form, "to");
                if (leave.type == SpecificTime) {
                    const int from = clockField(form, "from");
                    if (from >= to)
                        refuse("The from field must be before the to field.");
                    leave.from = companyTime(today, from);
                } else if (form.optional("from", kMaxDateLength)) {
                    refuse("The from field must be empty for this type.");
                }
                leave.to = companyTime(today, to);
                leave.day = leave.endDay = dayText(today);
            }
        }
        const auto outcome = store_.addLeave(leave, LeaveQuota{companyMidnight(today), options_.maxLeavesPerDay});
        if (outcome.result == Store::LeaveAdd::OverQuota)
            throw HttpError(429, "At most " + std::to_string(options_.maxLeavesPerDay)
                                     + " leave requests may be sent per day.");
        if (outcome.result == Store::LeaveAdd::Conflict) {
            if (leave.type == EarlyOut)
                refuse("An early office out is already requested for today.");
            if (leave.type == Late)
                refuse("A late arrival is already requested for today.");
            refuse("A leave is already requested for " + outcome.conflictDay + ".");
        }
        if (mailer_)
            mailer_->leaveRequested(outcome.id);
        return json{{"msg", "Leave request received."}, {"id", outcome.id}};
    });
}

} // namespace presentia::server
