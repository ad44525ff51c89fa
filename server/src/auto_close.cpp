#include "auto_close.h"

#include "store.h"
#include "work_calendar.h"

#include <algorithm>

namespace presentia::server {

TimePoint scheduledEnd(const WorkCalendar &calendar, const Employee &e, const Day &day)
{
    if (const auto shift = calendar.shiftWindow(e, day))
        return shift->end;
    // A day off has no shift of its own: someone who came in anyway is held to their usual hours.
    const Day endDay = e.scheduleTo > e.scheduleFrom ? day : Day{std::chrono::sys_days{day} + std::chrono::days{1}};
    return calendar.zone().at(endDay, e.scheduleTo);
}

AutoClose autoClose(const WorkCalendar &calendar, const Employee &e, TimePoint officeIn, std::chrono::minutes margin)
{
    const auto end = scheduledEnd(calendar, e, calendar.zone().dateOf(officeIn));
    // Not before the client would still let the shift be closed, nor after the service would.
    const auto at = std::min(std::max(end + margin, officeIn + kClientOpenShift), officeIn + kOpenShiftLimit);
    return {at, std::max(officeIn, end)};
}

} // namespace presentia::server
