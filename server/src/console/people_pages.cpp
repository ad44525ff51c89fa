#include "console/console.h"
#include "console/page_support.h"
#include "console/scope.h"
#include "console/templates.h"
#include "crypto.h"
#include "forms.h"
#include "log.h"
#include "route_support.h"

#include <set>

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

namespace {

constexpr size_t kMaxNameLength = 200;
constexpr size_t kMaxDepartmentLength = 100;

std::string checkedEmployeeEmail(const std::string &given)
{
    const auto email = normalizedEmail(given);
    bool ok = !email.empty() && email.size() <= kMaxEmailLength && email.find('@') != std::string::npos;
    for (const unsigned char ch : email)
        ok = ok && ch > 0x20 && ch != 0x7f && ch != '<' && ch != '>' && ch != ',' && ch != ';' && ch != '"';
    if (!ok)
        throw HttpError(422, "The email must look like name@example.com (at most 200 characters).");
    return email;
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The manager field: empty for none, else an active console account.
std::optional<std::int64_t> managerField(const Form &form, Accounts &accounts)
{
    const auto text = form.text("manager").value_or("");
    if (text.empty())
        return std::nullopt;
    const auto id = form.requiredInteger("manager", 1, kMaxId);
    const auto user = accounts.user(id);
    if (!user || !user->active)
        throw HttpError(422, "The manager must be an active console user.");
    return id;
}

List managerOptions(const std::vector<ConsoleUser> &users, std::optional<std::int64_t> selected)
{
    List out;
    for (const auto &u : users) {
        if (!u.active && u.id != selected)
            continue;
        Object o;
        o["id"] = std::to_string(u.id);
        o["label"] = u.email + " (" + roleName(u.role) + ")";
        o["selected"] = selected && *selected == u.id;
        out.push_back(o);
    }
    return out;
}

List departmentOptions(const std::vector<Employee> &all)
{
    std::set<std::string> names;
    for (const auto &e : all)
        if (!e.department.empty())
            names.insert(e.department);
    List out;
    for (const auto &n : names) {
        Object o;
        o["name"] = n;
        out.push_back(o);
    }
    return out;
}

} // namespace

Answer Console::employeesPage(Context &c)
{
    const auto users = accounts_.users();
    std::map<std::int64_t, std::string> managers;
    for (const auto &u : users)
        managers[u.id] = u.email;
    const auto employees = store_.employees();
    List rows;
    for (const auto &e : employees) {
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
        o["department"] = e.department.empty() ? std::string("-") : e.department;
        const auto m = e.managerId ? managers.find(*e.managerId) : managers.end();
        o["manager"] = m == managers.end() ? std::string("none (admins only)") : m->second;
        o["state"] = e.active ? "Active" : "Deactivated";
        o["active"] = e.active;
        o["activeValue"] = e.active ? "0" : "1";
        o["activeLabel"] = e.active ? "Deactivate" : "Reactivate";
        o["mailState"] = e.mailDecisions ? "On" : "Off";
        o["mailValue"] = e.mailDecisions ? "0" : "1";
        o["mailLabel"] = e.mailDecisions ? "Switch off" : "Switch on";
        rows.push_back(o);
    }
    auto d = sessionData(&c.who, "Employees");
    if (const auto notice = noticeText(c.query); !notice.empty())
        d.set("notice", notice);
    d.set("rows", rows);
    d.set("managers", managerOptions(users, std::nullopt));
    d.set("departments", departmentOptions(employees));
    return html(200, renderPage("employees", d));
}

Answer Console::employeeAdd(Context &c)
{
    Employee e;
    e.name = trimmed(c.form->required("name", kMaxNameLength));
    e.email = checkedEmployeeEmail(c.form->required("email", kMaxEmailLength));
    e.department = trimmed(c.form->optional("department", kMaxDepartmentLength).value_or(""));
    e.managerId = managerField(*c.form, accounts_);
    const auto id = newUniqueId();
    e.id = store_.addEmployee(e, sha256Hex(id), clock_());
    auto entry = by(c.who, "employee-add");
    entry.employee = e.id;
    entry.detail = e.department.empty() ? std::string("no department") : "department " + e.department;
    accounts_.audit(entry);
    logLine("console: " + printable(c.who.user.email) + " added employee " + std::to_string(e.id));
    auto d = sessionData(&c.who, "New unique ID");
    d.set("name", employeeLabel(e));
    d.set("email", e.email);
    d.set("uniqueId", id);
    d.set("added", true);
    return html(200, renderPage("uniqueid", d));
}

Answer Console::employeeEditPage(Context &c)
{
    const auto e = employeeOr404(store_, idParam(c.query, "user"));
    auto d = sessionData(&c.who, "Edit " + employeeLabel(e));
    d.set("id", std::to_string(e.id));
    d.set("name", e.name.value_or(""));
    d.set("email", e.email);
    d.set("department", e.department);
    d.set("managers", managerOptions(accounts_.users(), e.managerId));
    d.set("noManager", !e.managerId.has_value());
    d.set("departments", departmentOptions(store_.employees()));
    return html(200, renderPage("employee-edit", d));
}

Answer Console::employeeEdit(Context &c)
{
    const auto e = employeeOr404(store_, c.form->requiredInteger("user", 1, kMaxId));
    EmployeeChanges changes;
    changes.name = trimmed(c.form->required("name", kMaxNameLength));
    changes.email = checkedEmployeeEmail(c.form->required("email", kMaxEmailLength));
    const auto department = trimmed(c.form->optional("department", kMaxDepartmentLength).value_or(""));
    const auto manager = managerField(*c.form, accounts_);
    if (!store_.updateEmployee(e.id, changes) || !store_.setTeam(e.id, department, manager))
        throw HttpError(404, "There is no such employee.");
    std::vector<std::string> what;
    if (changes.name != e.name)
        what.push_back("name " + e.name.value_or("-") + " to " + *changes.name);
    if (changes.email != e.email)
        what.push_back("email " + e.email + " to " + *changes.email);
    if (department != e.department)
        what.push_back("department " + (e.department.empty() ? std::string("-") : e.department) + " to "
                       + (department.empty() ? std::string("-") : department));
    if (manager != e.managerId) {
        auto label = [&](std::optional<std::int64_t> id) {
            const auto u = id ? accounts_.user(*id) : std::nullopt;
            return u ? u->email : std::string("-");
        };
        what.push_back("manager " + label(e.managerId) + " to " + label(manager));
    }
    auto entry = by(c.who, "employee-edit");
    entry.employee = e.id;
    for (const auto &w : what)
        entry.detail += (entry.detail.empty() ? "" : "; ") + w;
    accounts_.audit(entry);
    return redirect("/employees?done=employee-changed");
}

Answer Console::employeeActive(Context &c)
{
    const auto id = c.form->requiredInteger("user", 1, kMaxId);
    const bool active = c.form->text("active").value_or("0") == "1";
    if (!store_.setEmployeeActive(id, active, clock_()))
        throw HttpError(404, "There is no such employee.");
    auto entry = by(c.who, "employee-active");
    entry.employee = id;
    entry.detail = active ? "reactivated" : "deactivated";
    accounts_.audit(entry);
    logLine("console: " + printable(c.who.user.email) + (active ? " reactivated" : " deactivated") + " employee "
            + std::to_string(id));
    return redirect(std::string("/employees?done=") + (active ? "reactivated" : "deactivated"));
}

Answer Console::employeeMail(Context &c)
{
    const auto id = c.form->requiredInteger("user", 1, kMaxId);
    const bool on = c.form->text("on").value_or("0") == "1";
    if (!store_.setMailDecisions(id, on))
        throw HttpError(404, "There is no such employee.");
    auto entry = by(c.who, "mail-choice");
    entry.employee = id;
    entry.detail = std::string("decisions on their requests ") + (on ? "on" : "off");
    accounts_.audit(entry);
    return redirect("/employees?done=mail-changed");
}

// The signed-in account's own e-mail choices.

Answer Console::accountPage(Context &c)
{
    const auto me = accounts_.user(c.who.user.id);
    if (!me)
        throw HttpError(404, "There is no such console user.");
    auto d = sessionData(&c.who, "My e-mail");
    if (const auto notice = noticeText(c.query); !notice.empty())
        d.set("notice", notice);
    d.set("mailRequests", me->mailRequests);
    d.set("mailDigest", me->mailDigest);
    d.set("team", std::to_string(store_.employeesManagedBy(c.who.user.id).size()));
    return html(200, renderPage("account", d));
}

Answer Console::accountMail(Context &c)
{
    const bool requests = c.form->text("requests").value_or("") == "on";
    const bool digest = c.form->text("digest").value_or("") == "on";
    if (!accounts_.setMailChoices(c.who.user.id, requests, digest))
        throw HttpError(404, "There is no such console user.");
    auto entry = by(c.who, "mail-choice");
    entry.targetUser = c.who.user.id;
    entry.detail = std::string("new requests ") + (requests ? "on" : "off") + ", digest " + (digest ? "on" : "off");
    accounts_.audit(entry);
    return redirect("/account?done=mail-changed");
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
