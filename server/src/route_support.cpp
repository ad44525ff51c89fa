#include "route_support.h"

#include <algorithm>

namespace presentia::server {

std::int64_t trackedUser(const Form &form, std::int64_t signedIn)
{
    const auto id = form.requiredInteger("user_id", 1, kMaxId);
    if (id != signedIn)
        refuse(kOtherUserMessage);
    return id;
}

int clockField(const Form &form, const std::string &name)
{
    const auto value = form.required(name, 5);
    const auto minutes = parseClockTime(value);
    if (!minutes)
        refuse("The " + name + " field must be a time of day such as 9:05.");
    return *minutes;
}

Day dayField(const Form &form, const std::string &name)
{
    const auto value = form.required(name, kMaxDateLength);
    const auto day = parseLeaveDay(value);
    if (!day || day->year() < std::chrono::year{2000} || day->year() > std::chrono::year{2100})
        refuse("The " + name + " field must be a date such as 2024-05-02.");
    return *day;
}

bool plainVersion(const std::string &v)
{
    for (char c : v)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-'
              || c == '+' || c == '_'))
            return false;
    return true;
}

std::string quotaMessage(ScreenshotQuota::Limit over, const ScreenshotQuota &quota)
{
    if (over == ScreenshotQuota::PerHour)
        return "At most " + std::to_string(quota.maxPerHour) + " screenshots may be uploaded per hour.";
    constexpr std::int64_t mib = 1024 * 1024;
    const auto amount = quota.maxBytesPerDay % mib == 0 ? std::to_string(quota.maxBytesPerDay / mib) + " MiB"
                                                        : std::to_string(quota.maxBytesPerDay) + " bytes";
    return "At most " + amount + " of screenshots may be uploaded per day.";
}

void throwIfWaiting(std::chrono::milliseconds wait)
{
    if (wait.count() <= 0)
        return;
    const auto seconds = std::max<long long>(1, (wait.count() + 999) / 1000);
    throw HttpError(429, "Too many sign-in attempts. Please try again in " + std::to_string(seconds)
                             + (seconds == 1 ? " second." : " seconds."));
}

std::vector<LeaveRow> approvedSpecificTime(std::vector<LeaveRow> leaves)
{
    std::erase_if(leaves, [](const LeaveRow &l) { return l.type != SpecificTime || l.isApproved == 0; });
    return leaves;
}

} // namespace presentia::server
