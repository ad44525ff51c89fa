#include "console/scope.h"

#include "forms.h"

#include <algorithm>
#include <set>

namespace presentia::server::console {

bool maySee(const ConsoleSession &who, const Employee &e)
{
    return who.user.role == Role::Admin || e.managerId == who.user.id;
}

std::vector<Employee> visibleEmployees(Store &store, const ConsoleSession &who)
{
    return store.employeesManagedBy(who.user.role == Role::Admin ? std::nullopt
                                                                 : std::optional<std::int64_t>(who.user.id));
}

std::vector<Employee> presentEmployees(Store &store, const ConsoleSession &who)
{
    auto all = visibleEmployees(store, who);
    std::erase_if(all, [](const Employee &e) { return !e.active; });
    return all;
}

Employee visibleEmployeeOr404(Store &store, const ConsoleSession &who, std::int64_t id)
{
    // Someone else's employee is answered as one that does not exist.
    const auto e = store.employee(id);
    if (!e || !maySee(who, *e))
        throw HttpError(404, "There is no such employee.");
    return *e;
}

void requireVisible(Store &store, const ConsoleSession &who, std::int64_t employeeId)
{
    visibleEmployeeOr404(store, who, employeeId);
}

std::vector<LeaveRow> visibleLeaves(Store &store, const ConsoleSession &who, std::optional<std::int64_t> user)
{
    if (who.user.role == Role::Admin)
        return store.allLeaves(user, false);
    std::set<std::int64_t> team;
    for (const auto &e : visibleEmployees(store, who))
        team.insert(e.id);
    if (user && !team.count(*user))
        return {};
    auto all = store.allLeaves(user, false);
    std::erase_if(all, [&](const LeaveRow &l) { return !team.count(l.userId); });
    return all;
}

void requireVisibleLeave(Store &store, const ConsoleSession &who, std::int64_t leaveId)
{
    const auto owner = store.leaveOwner(leaveId);
    const auto e = owner ? store.employee(*owner) : std::nullopt;
    if (!e || !maySee(who, *e))
        throw HttpError(404, "There is no such leave request.");
}

} // namespace presentia::server::console
