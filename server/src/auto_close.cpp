#include "auto_close.h"

#include "store.h"

#include <algorithm>

namespace presentia::server {

TimePoint scheduledEnd(const Employee &e, const Day &day)
{
    const auto end = companyTime(day, e.scheduleTo);
    return e.scheduleTo > e.scheduleFrom ? end : end + std::chrono::hours{24};
}

AutoClose autoClose(const Employee &e, TimePoint officeIn, std::chrono::minutes margin)
{
    const auto end = scheduledEnd(e, companyDate(officeIn));
    // Not before the client would still let the shift be closed, nor after the service would.
    const auto at = std::min(std::max(end + margin, officeIn + kClientOpenShift), officeIn + kOpenShiftLimit);
    return {at, std::max(officeIn, end)};
}

} // namespace presentia::server
