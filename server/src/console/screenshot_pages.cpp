#include "console/console.h"
#include "console/activity_view.h"
#include "console/page_support.h"
#include "console/scope.h"
#include "console/templates.h"
#include "console/thumbnails.h"
#include "forms.h"
#include "log.h"
#include "route_support.h"

#include <algorithm>

namespace presentia::server::console {

namespace {

// When a screenshot was taken, where the client said so, else when it arrived.
TimePoint shotTime(const ScreenshotRow &s) { return s.takenAt.value_or(s.receivedAt); }

} // namespace

// Screenshots

Answer Console::screenshotsPage(Context &c)
{
    const auto employees = visibleEmployees(store_, c.who);
    std::optional<std::int64_t> user = optionalId(c.query, "user");
    if (!user && !employees.empty())
        user = employees.front().id;
    const auto theDay = dayParam(c.query, "day").value_or(companyDate(clock_()));
    const auto text = dayText(theDay);
    auto d = sessionData(&c.who, "Screenshots");
    d.set("employees", employeeOptions(employees, user));
    d.set("day", text);
    if (user) {
        const auto e = visibleEmployeeOr404(store_, c.who, *user);
        const auto shots = store_.screenshotsOn(e.id, text);
        auto look = by(c.who, "day");
        look.employee = e.id;
        look.day = text;
        accounts_.audit(look);
        const auto activity = dayActivity(store_, e.id, theDay, clock_());
        List hours;
        // From the first hour with pictures or reports to the last.
        int firstHour = 24, lastHour = -1;
        for (const auto &s : shots) {
            const int h = std::clamp(minuteOfDay(shotTime(s)) / 60, 0, 23);
            firstHour = std::min(firstHour, h);
            lastHour = std::max(lastHour, h);
        }
        for (int h = 0; h < 24; ++h)
            if (activity.hourHasAny(h)) {
                firstHour = std::min(firstHour, h);
                lastHour = std::max(lastHour, h);
            }
        {
            for (int h = firstHour; h <= lastHour; ++h) {
                List slots;
                int inHour = 0;
                for (int slot = 0; slot < 6; ++slot) {
                    List inSlot;
                    for (const auto &s : shots) {
                        const int m = minuteOfDay(shotTime(s));
                        if (std::clamp(m / 60, 0, 23) != h || (m % 60) / 10 != slot)
                            continue;
                        Object o;
                        o["shotId"] = std::to_string(s.id);
                        o["time"] = localClock(shotTime(s));
                        o["thumb"] = s.contentType == "image/jpeg";
                        inSlot.push_back(o);
                        ++inHour;
                    }
                    Object so;
                    so["shots"] = inSlot;
                    slots.push_back(so);
                }
                Object ho;
                ho["hour"] = (h < 10 ? "0" : "") + std::to_string(h);
                ho["hourCount"] = std::to_string(inHour) + (inHour == 1 ? " picture" : " pictures");
                ho["hourActivity"] = activity.hourText(h);
                ho["slots"] = slots;
                hours.push_back(ho);
            }
        }
        const auto status = statusOn(store_, e.id, text);
        d.set("title", "Screenshots of " + employeeLabel(e));
        d.set("userId", std::to_string(e.id));
        d.set("prev", dayText(addDays(theDay, -1)));
        d.set("next", dayText(addDays(theDay, 1)));
        d.set("count", std::to_string(shots.size()) + (shots.size() == 1 ? " screenshot" : " screenshots"));
        d.set("activity", dayActivityText(status.active, status.idle));
        setLocks(d, activity.locks);
        d.set("hours", hours);
    }
    return html(200, renderPage("screenshots", d));
}

Answer Console::picture(Context &c)
{
    const auto s = store_.screenshot(idParam(c.query, "id"));
    if (!s)
        throw HttpError(404, "There is no such screenshot.");
    requireVisible(store_, c.who, s->userId);
    const auto original = dataDir_ / s->file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(original, ec))
        throw HttpError(404, "The screenshot's file is gone.");
    Answer a;
    a.contentType = s->contentType;
    a.file = original;
    a.headers.emplace_back("Cache-Control", "private, no-store");
    const auto size = c.query.find("size");
    const bool thumb = size != c.query.end() && size->second == "thumb";
    if (thumb) {
        // Never the original in its place: what is served is what the log says was served.
        const auto small = thumbnailFor(original);
        if (!small)
            throw HttpError(404, "This screenshot has no thumbnail.");
        a.file = *small;
        a.contentType = "image/jpeg";
    }
    // Written before the answer leaves: a look that cannot be logged is not served.
    auto look = by(c.who, "picture");
    look.employee = s->userId;
    look.day = s->day;
    look.screenshot = s->id;
    look.detail = thumb ? "thumb" : "full";
    accounts_.audit(look);
    return a;
}

} // namespace presentia::server::console
