#include "console/console.h"
#include "console/page_support.h"
#include "console/templates.h"
#include "crypto.h"
#include "forms.h"
#include "log.h"
#include "route_support.h"

namespace presentia::server::console {

Answer Console::audit(Context &c)
{
    const auto employees = store_.employees();
    const auto users = accounts_.users();
    std::map<std::int64_t, std::string> names;
    for (const auto &e : employees)
        names[e.id] = employeeLabel(e) + " (" + e.email + ")";
    AuditFilter filter;
    filter.consoleUser = optionalId(c.query, "who");
    // Whom: an employee ("e12") or a console account ("u3").
    std::string whom;
    if (const auto it = c.query.find("whom"); it != c.query.end() && !it->second.empty()) {
        whom = it->second;
        const auto digits = whom.substr(1);
        if ((whom[0] != 'e' && whom[0] != 'u') || digits.empty() || digits.size() > 18
            || digits.find_first_not_of("0123456789") != std::string::npos)
            throw HttpError(400, "The person must be an employee or a console user.");
        (whom[0] == 'e' ? filter.employee : filter.targetUser) = std::stoll(digits);
    }
    const auto &kinds = auditKinds();
    std::map<std::string, std::string> kindLabels;
    for (const auto &k : kinds)
        kindLabels[k.what] = k.label;
    if (const auto it = c.query.find("what"); it != c.query.end() && !it->second.empty()) {
        if (!kindLabels.count(it->second))
            throw HttpError(400, "There is no such kind of entry.");
        filter.what = it->second;
    }
    List rows;
    for (const auto &r : accounts_.auditLog(filter, 1000)) {
        Object o;
        o["id"] = std::to_string(r.id);
        o["at"] = localDateTime(r.at);
        o["viewer"] = r.viewer.empty() ? std::string("nobody signed in") : r.viewer;
        std::string subject;
        if (r.employee) {
            const auto it = names.find(*r.employee);
            subject = it == names.end() ? "#" + std::to_string(*r.employee) : it->second;
        }
        if (!r.targetUser.empty())
            subject += (subject.empty() ? "" : ", ") + std::string("console user ") + r.targetUser;
        o["employee"] = subject.empty() ? std::string("-") : subject;
        const auto label = kindLabels.find(r.what);
        std::string what = label == kindLabels.end() ? r.what : label->second;
        if (r.what == "picture")
            what = (r.detail == "thumb" ? "Thumbnail of screenshot #" : "Full screenshot #")
                   + std::to_string(r.screenshot.value_or(0));
        else if (!r.detail.empty())
            what += ": " + r.detail;
        o["what"] = what;
        o["day"] = r.day;
        rows.push_back(o);
    }
    List who;
    for (const auto &u : users) {
        Object o;
        o["id"] = std::to_string(u.id);
        o["label"] = u.email;
        o["selected"] = filter.consoleUser && *filter.consoleUser == u.id;
        who.push_back(o);
    }
    List whomOptions;
    for (const auto &e : employees) {
        Object o;
        o["value"] = "e" + std::to_string(e.id);
        o["label"] = employeeLabel(e) + " (" + e.email + ")";
        o["selected"] = whom == "e" + std::to_string(e.id);
        whomOptions.push_back(o);
    }
    for (const auto &u : users) {
        Object o;
        o["value"] = "u" + std::to_string(u.id);
        o["label"] = "Console user " + u.email;
        o["selected"] = whom == "u" + std::to_string(u.id);
        whomOptions.push_back(o);
    }
    List whatOptions;
    for (const auto &k : kinds) {
        Object o;
        o["value"] = k.what;
        o["label"] = k.label;
        o["selected"] = filter.what && *filter.what == k.what;
        whatOptions.push_back(o);
    }
    auto d = sessionData(&c.who, "Audit log");
    d.set("rows", rows);
    d.set("whoOptions", who);
    d.set("whomOptions", whomOptions);
    d.set("whatOptions", whatOptions);
    return html(200, renderPage("audit", d));
}

// Employees

Answer Console::employeesPage(Context &c)
{
    List rows;
    for (const auto &e : store_.employees()) {
        Object o;
        o["id"] = std::to_string(e.id);
        o["name"] = employeeLabel(e);
        o["email"] = e.email;
        o["from"] = clockText(e.scheduleFrom);
        o["to"] = clockText(e.scheduleTo);
        o["frequency"] = frequencyJson(e.frequency)["frequency"].dump();
        o["device"] = e.laptopId ? "Bound" : "Not bound";
        o["bound"] = e.laptopId.has_value();
        o["version"] = e.appVersion.value_or("-");
        rows.push_back(o);
    }
    auto d = sessionData(&c.who, "Employees");
    if (const auto notice = noticeText(c.query); !notice.empty())
        d.set("notice", notice);
    d.set("rows", rows);
    return html(200, renderPage("employees", d));
}

Answer Console::employeeFrequency(Context &c)
{
    const auto e = employeeOr404(store_, c.form->requiredInteger("user", 1, kMaxId));
    const auto text = c.form->required("minutes", 12);
    double minutes = 0;
    try {
        size_t used = 0;
        minutes = std::stod(text, &used);
        if (used != text.size())
            minutes = 0;
    } catch (const std::exception &) {
        minutes = 0;
    }
    if (!(minutes >= 1 && minutes <= 1440))
        throw HttpError(422, "The frequency must be a number of minutes from 1 to 1440.");
    if (!store_.setFrequency(e.id, minutes))
        throw HttpError(404, "There is no such employee.");
    auto entry = by(c.who, "frequency");
    entry.employee = e.id;
    entry.detail = frequencyJson(e.frequency)["frequency"].dump() + " to " + frequencyJson(minutes)["frequency"].dump()
                   + " minutes";
    accounts_.audit(entry);
    return redirect("/employees?done=frequency");
}

Answer Console::employeeUniqueId(Context &c)
{
    const auto e = employeeOr404(store_, c.form->requiredInteger("user", 1, kMaxId));
    const auto id = newUniqueId();
    if (!store_.setUniqueIdHash(e.id, sha256Hex(id)))
        throw HttpError(404, "There is no such employee.");
    auto entry = by(c.who, "unique-id");
    entry.employee = e.id;
    accounts_.audit(entry);
    logLine("console: " + printable(c.who.user.email) + " gave employee " + std::to_string(e.id) + " a new unique ID");
    auto d = sessionData(&c.who, "New unique ID");
    d.set("name", employeeLabel(e));
    d.set("email", e.email);
    d.set("uniqueId", id);
    return html(200, renderPage("uniqueid", d));
}

Answer Console::releaseConfirm(Context &c)
{
    const auto e = employeeOr404(store_, idParam(c.query, "user"));
    auto d = sessionData(&c.who, "Release the computer");
    d.set("id", std::to_string(e.id));
    d.set("name", employeeLabel(e));
    d.set("email", e.email);
    return html(200, renderPage("release", d));
}

Answer Console::release(Context &c)
{
    const auto id = c.form->requiredInteger("user", 1, kMaxId);
    if (!store_.releaseDevice(id))
        throw HttpError(404, "There is no such employee.");
    auto entry = by(c.who, "release");
    entry.employee = id;
    accounts_.audit(entry);
    logLine("console: " + printable(c.who.user.email) + " released the computer of employee " + std::to_string(id));
    return redirect("/employees?done=released");
}

// Console users

Answer Console::usersPage(Context &c)
{
    List rows;
    for (const auto &u : accounts_.users()) {
        Object o;
        o["id"] = std::to_string(u.id);
        o["email"] = u.email;
        o["role"] = roleName(u.role);
        o["state"] = u.active ? "Active" : "Disabled";
        o["editable"] = u.id != c.who.user.id;
        o["toggleValue"] = u.active ? "0" : "1";
        o["toggleLabel"] = u.active ? "Disable" : "Enable";
        List roles;
        for (const auto r : {Role::Viewer, Role::Approver, Role::Admin}) {
            Object ro;
            ro["value"] = roleName(r);
            ro["selected"] = r == u.role;
            roles.push_back(ro);
        }
        o["roles"] = roles;
        rows.push_back(o);
    }
    auto d = sessionData(&c.who, "Console users");
    if (const auto notice = noticeText(c.query); !notice.empty())
        d.set("notice", notice);
    d.set("rows", rows);
    return html(200, renderPage("users", d));
}

Answer Console::userAdd(Context &c)
{
    const auto role = parseRole(c.form->text("role").value_or(""));
    if (!role)
        throw HttpError(422, "The role must be admin, approver or viewer.");
    const auto email = c.form->text("email").value_or("");
    const auto password = c.form->text("password").value_or("");
    const auto id = accounts_.addUser(email, *role, password);
    auto entry = by(c.who, "user-add");
    entry.targetUser = id;
    entry.detail = roleName(*role);
    accounts_.audit(entry);
    logLine("console: " + printable(c.who.user.email) + " added console user " + std::to_string(id));
    return redirect("/users?done=user-added");
}

Answer Console::userDisable(Context &c)
{
    const auto id = c.form->requiredInteger("user", 1, kMaxId);
    const bool active = c.form->text("active").value_or("0") == "1";
    if (id == c.who.user.id)
        throw HttpError(422, "You cannot disable your own account.");
    if (!accounts_.setActive(id, active))
        throw HttpError(404, "There is no such console user.");
    auto entry = by(c.who, "user-active");
    entry.targetUser = id;
    entry.detail = active ? "enabled" : "disabled";
    accounts_.audit(entry);
    return redirect("/users?done=user-changed");
}

Answer Console::userRole(Context &c)
{
    const auto id = c.form->requiredInteger("user", 1, kMaxId);
    const auto role = parseRole(c.form->text("role").value_or(""));
    if (!role)
        throw HttpError(422, "The role must be admin, approver or viewer.");
    if (id == c.who.user.id)
        throw HttpError(422, "You cannot change your own role.");
    if (!accounts_.setRole(id, *role))
        throw HttpError(404, "There is no such console user.");
    auto entry = by(c.who, "user-role");
    entry.targetUser = id;
    entry.detail = roleName(*role);
    accounts_.audit(entry);
    return redirect("/users?done=user-changed");
}

} // namespace presentia::server::console
