#include "console/console.h"
#include "console/page_support.h"
#include "console/scope.h"
#include "console/templates.h"
#include "console/csv.h"
#include "forms.h"
#include "leave_policy.h"
#include "log.h"
#include "mail/notices.h"
#include "route_support.h"
#include "store_calendar.h"

#include <algorithm>

namespace presentia::server::console {

namespace {

// What the Leaves page shows: kept through every action on it, so an approval returns to the
// same people, days and pages.
struct LeaveFilter {
    std::string status = "all";
    std::optional<std::int64_t> user;
    std::optional<Day> from;
    std::optional<Day> to;
    size_t page = 1;        // of the history
    size_t pendingPage = 1; // of the pending queue

    std::string query(size_t historyPage, size_t queuePage) const
    {
        std::string q = "status=" + status;
        if (user)
            q += "&user=" + std::to_string(*user);
        if (from)
            q += "&from=" + dayText(*from);
        if (to)
            q += "&to=" + dayText(*to);
        if (historyPage > 1)
            q += "&page=" + std::to_string(historyPage);
        if (queuePage > 1)
            q += "&pending=" + std::to_string(queuePage);
        return q;
    }
    std::string query() const { return query(page, pendingPage); }
};

size_t leavePageParam(const std::map<std::string, std::string> &q, const std::string &name)
{
    const auto it = q.find(name);
    if (it == q.end() || it->second.empty())
        return 1;
    if (it->second.size() > 6 || it->second.find_first_not_of("0123456789") != std::string::npos
        || std::stoul(it->second) < 1)
        throw HttpError(400, "The page must be a number from 1.");
    return std::stoul(it->second);
}

LeaveFilter readLeaveFilter(const std::map<std::string, std::string> &q)
{
    LeaveFilter f;
    if (const auto it = q.find("status"); it != q.end() && !it->second.empty()) {
        if (it->second != "all" && it->second != "pending" && it->second != "approved" && it->second != "declined")
            throw HttpError(400, "The state must be pending, approved, declined or all.");
        f.status = it->second;
    }
    f.user = optionalId(q, "user");
    f.from = dayParam(q, "from");
    f.to = dayParam(q, "to");
    f.page = leavePageParam(q, "page");
    f.pendingPage = leavePageParam(q, "pending");
    return f;
}

// The filters a form was sent from (its "back" field), checked as the page's own query is.
// Sent from Today's board: the person goes back there, to the row they acted on.
bool sentFromToday(const Form &form) { return form.optional("return", 16) == std::optional<std::string>("today"); }

LeaveFilter sentFromFilter(const Form &form)
{
    const auto back = form.optional("back", 512);
    return back ? readLeaveFilter(parseQuery("?" + *back)) : LeaveFilter{};
}

// The leaves named by a form's "leave.<id>" fields: a field per checkbox, since a name sent
// twice is refused.
std::vector<std::int64_t> pickedLeaves(const Form &form)
{
    constexpr size_t kMaxPicked = 200;
    std::vector<std::int64_t> out;
    for (const auto &name : form.names()) {
        if (!name.starts_with("leave."))
            continue;
        const auto digits = name.substr(6);
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            throw HttpError(422, "The chosen requests are not valid.");
        if (std::find(out.begin(), out.end(), std::stoll(digits)) == out.end())
            out.push_back(std::stoll(digits));
        if (out.size() > kMaxPicked)
            throw HttpError(422, "Choose at most " + std::to_string(kMaxPicked) + " requests at once.");
    }
    return out;
}

// "undo=12,13" of the page after an approval.
std::vector<std::int64_t> undoIds(const std::map<std::string, std::string> &q)
{
    std::vector<std::int64_t> out;
    const auto it = q.find("undo");
    if (it == q.end())
        return out;
    std::string_view rest = it->second;
    while (!rest.empty() && out.size() < 200) {
        const auto comma = rest.find(',');
        const auto part = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (!part.empty() && part.size() <= 18 && part.find_first_not_of("0123456789") == std::string_view::npos)
            out.push_back(std::stoll(std::string(part)));
    }
    return out;
}

std::string joinIds(const std::vector<std::int64_t> &ids)
{
    std::string out;
    for (const auto id : ids)
        out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

// A yearly allowance in days: blank for no limit.
std::optional<int> allowanceField(const Form &form, const std::string &name)
{
    const auto text = form.optional(name, 8);
    if (!text)
        return std::nullopt;
    if (text->find_first_not_of("0123456789") != std::string::npos || std::stoi(*text) > 366)
        throw HttpError(422, "The allowance must be a number of days from 0 to 366, or empty for no limit.");
    return std::stoi(*text);
}

const LeaveCategory *findCategory(const std::vector<LeaveCategory> &all, std::int64_t id)
{
    for (const auto &c : all)
        if (c.id == id)
            return &c;
    return nullptr;
}

std::string categoryName(const std::vector<LeaveCategory> &all, std::optional<std::int64_t> id)
{
    const auto *c = id ? findCategory(all, *id) : nullptr;
    return c ? c->name : std::string();
}

// A request on a day of a closed month is part of what that month says: deciding it, or taking a
// decision back, waits until the month is reopened.
void refuseInClosedMonth(Store &store, const LeaveRow &l)
{
    const auto first = parseDayText(l.day);
    const auto last = parseDayText(l.endDay);
    if (!first || !last)
        return;
    for (Day m = firstOfMonth(*first); m <= *last; m = firstOfNextMonth(m)) {
        const auto month = dayText(m).substr(0, 7);
        if (store.closedMonth(month))
            throw HttpError(422, "The month " + month
                                     + " is closed, so its leave requests cannot change. An admin can reopen it "
                                       "on the Month page.");
    }
}

} // namespace

// Leaves

Answer Console::leaves(Context &c, bool csv)
{
    const auto filter = readLeaveFilter(c.query);
    const auto now = clock_();
    const auto today = companyDate(now);
    const auto todayText = dayText(today);
    const auto first = filter.from ? dayText(*filter.from) : std::string("0000-00-00");
    const auto last = filter.to ? dayText(*filter.to) : std::string("9999-99-99");

    const auto employees = visibleEmployees(store_, c.who);
    std::map<std::int64_t, const Employee *> byId;
    for (const auto &e : employees)
        byId[e.id] = &e;
    auto who = [&](std::int64_t id) {
        const auto it = byId.find(id);
        return it == byId.end() ? "#" + std::to_string(id) : employeeLabel(*it->second);
    };
    const auto categories = store_.leaveCategories();
    const auto terms = store_.employeeLeaveAllowances(filter.user);
    const auto approvedIn = store_.leaveCategoryOf(filter.user);
    const auto all = visibleLeaves(store_, c.who, filter.user);
    const auto calendar = loadWorkCalendar(store_, filter.user);
    std::map<std::int64_t, std::vector<LeaveRow>> byUser;
    for (const auto &l : all)
        byUser[l.userId].push_back(l);
    std::map<std::int64_t, LeaveBook> books;
    auto bookOf = [&](std::int64_t user) -> const LeaveBook * {
        if (const auto it = books.find(user); it != books.end())
            return &it->second;
        const auto e = byId.find(user);
        if (e == byId.end())
            return nullptr;
        return &books.emplace(user, LeaveBook(calendar, *e->second, categories, terms, approvedIn)).first->second;
    };
    auto categoryText = [&](const LeaveRow &l) {
        const auto *book = bookOf(l.userId);
        return l.isApproved && !l.declined() && book ? categoryName(categories, book->categoryOf(l)) : std::string();
    };
    auto matches = [&](const LeaveRow &l) { return touches(l, first, last); };

    if (csv) {
        std::string out = csvRow({csvField("Leave"), csvField("Employee"), csvField("Email"), csvField("Type"),
                                  csvField("First day"), csvField("Last day"), csvField("Times"), csvField("Reason"),
                                  csvField("State"), csvField("Sent"), csvField("Approved or declined by"),
                                  csvField("Decline note"), csvField("Category")});
        for (const auto &l : all) {
            const std::string state = leaveState(l);
            if (!matches(l) || (filter.status != "all" && !iequals(filter.status, state)))
                continue;
            const auto it = byId.find(l.userId);
            out += csvRow({csvNumber(l.id), csvField(who(l.userId)),
                           csvField(it == byId.end() ? "" : it->second->email), csvField(leaveTypeName(l.type)),
                           csvField(l.day), csvField(l.endDay), csvField(leaveTimes(l)), csvField(l.reason),
                           csvField(state), csvField(localDateTime(l.createdAt)), csvField(approvalText(l)),
                           csvField(l.declineNote), csvField(categoryText(l))});
        }
        auto e = by(c.who, "export");
        e.employee = filter.user;
        e.detail = "leaves (" + filter.status + ", " + (filter.from ? first : std::string("any day")) + " to "
                   + (filter.to ? last : std::string("any day")) + ")";
        accounts_.audit(e);
        return file("text/csv; charset=utf-8", std::move(out), "leaves.csv");
    }

    // The queue: requests for today first, then those to come, then those whose days have
    // passed unanswered.
    enum Group { Today, Upcoming, Older };
    std::vector<std::pair<Group, const LeaveRow *>> queue;
    const bool showPending = filter.status == "all" || filter.status == "pending";
    if (showPending)
        for (const auto &l : all)
            if (pendingLeave(l) && matches(l))
                queue.emplace_back(touches(l, todayText, todayText) ? Today : l.day > todayText ? Upcoming : Older, &l);
    std::stable_sort(queue.begin(), queue.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        // Today's in the order they came; the others by their day.
        if (a.first != Today && a.second->day != b.second->day)
            return a.second->day < b.second->day;
        return a.second->createdAt != b.second->createdAt ? a.second->createdAt < b.second->createdAt
                                                          : a.second->id < b.second->id;
    });
    const size_t pendingPages = std::max<size_t>(1, (queue.size() + kPendingPerPage - 1) / kPendingPerPage);
    const size_t pendingPage = std::min(filter.pendingPage, pendingPages);

    std::vector<std::pair<Group, List>> grouped;
    static const char *const kGroupKeys[] = {"today", "upcoming", "older"};
    static const char *const kGroupTitles[] = {"For today", "Upcoming", "Older, days passed"};
    for (size_t i = (pendingPage - 1) * kPendingPerPage; i < std::min(queue.size(), pendingPage * kPendingPerPage);
         ++i) {
        const auto group = queue[i].first;
        const auto &l = *queue[i].second;
        if (grouped.empty() || grouped.back().first != group)
            grouped.emplace_back(group, List{});
        std::string overlaps;
        for (const auto &o : byUser[l.userId])
            if (o.id != l.id && !o.declined() && touches(o, l.day, l.endDay))
                overlaps += (overlaps.empty() ? "" : "; ") + std::string(leaveTypeName(o.type)) + " "
                            + leaveDaysPhrase(o, today) + (o.isApproved ? " (approved)" : " (pending)");
        Object row;
        row["id"] = std::to_string(l.id);
        row["employee"] = who(l.userId);
        row["type"] = leaveTypeName(l.type);
        row["days"] = leaveDaysPhrase(l, today);
        row["when"] = leaveWhen(l);
        row["reason"] = l.reason;
        row["overlaps"] = overlaps.empty() ? std::string("none") : overlaps;
        row["sent"] = localDateTime(l.createdAt);
        if (const auto *book = bookOf(l.userId)) {
            const auto year = int(parseDayText(l.day).value_or(today).year());
            const auto use = leaveUse(calendar, book->employee(), l, year);
            const int dayMinutes = workingDayMinutes(book->employee());
            // A short leave outside the day's hours, or on a day off, takes nothing.
            row["cost"] = l.type != AdvanceLeave && !use.minutes ? std::string("no working time") : leaveUseText(use);
            const auto chosen = book->defaultCategory();
            List options;
            for (const auto &cat : categories) {
                Object o;
                o["id"] = std::to_string(cat.id);
                o["name"] = cat.name;
                o["selected"] = chosen && *chosen == cat.id;
                options.push_back(o);
            }
            row["categories"] = options;
            if (const auto b = chosen ? book->balance(*chosen, byUser[l.userId], year) : std::nullopt) {
                row["category"] = b->category.name;
                row["year"] = std::to_string(year);
                const long long cost = static_cast<long long>(use.days) * dayMinutes + use.minutes;
                if (const auto left = b->leftMinutes(dayMinutes)) {
                    row["limited"] = true;
                    row["before"] = leaveAmountText(*left, dayMinutes);
                    row["after"] = leaveAmountText(*left - cost, dayMinutes);
                    row["over"] = *left - cost < 0;
                } else {
                    const long long taken = static_cast<long long>(b->used.days) * dayMinutes + b->used.minutes;
                    row["limited"] = false;
                    row["before"] = leaveAmountText(taken, dayMinutes);
                    row["after"] = leaveAmountText(taken + cost, dayMinutes);
                }
            }
        }
        grouped.back().second.push_back(row);
    }
    List groups;
    for (const auto &[group, rows] : grouped) {
        Object g;
        g["key"] = kGroupKeys[group];
        g["title"] = kGroupTitles[group];
        g["rows"] = rows;
        groups.push_back(g);
    }

    // History: what has been decided; the pending requests are in the queue above.
    std::vector<const LeaveRow *> decided;
    for (const auto &l : all) {
        const std::string state = leaveState(l);
        if (pendingLeave(l) || !matches(l) || (filter.status != "all" && !iequals(filter.status, state)))
            continue;
        decided.push_back(&l);
    }
    const size_t historyPages = std::max<size_t>(1, (decided.size() + kHistoryPerPage - 1) / kHistoryPerPage);
    const size_t historyPage = std::min(filter.page, historyPages);
    List history;
    for (size_t i = (historyPage - 1) * kHistoryPerPage; i < std::min(decided.size(), historyPage * kHistoryPerPage);
         ++i) {
        const auto &l = *decided[i];
        Object row;
        row["id"] = std::to_string(l.id);
        row["employee"] = who(l.userId);
        row["type"] = leaveTypeName(l.type);
        row["span"] = leaveDaysPhrase(l, today);
        row["times"] = leaveWhen(l);
        row["reason"] = l.reason;
        row["state"] = leaveState(l);
        row["category"] = categoryText(l);
        row["approval"] = approvalText(l);
        row["note"] = l.declineNote;
        row["sent"] = localDateTime(l.createdAt);
        history.push_back(row);
    }

    List statuses;
    for (const auto &[value, label] : std::vector<std::pair<std::string, std::string>>{
             {"all", "All"}, {"pending", "Pending"}, {"approved", "Approved"}, {"declined", "Declined"}}) {
        Object o;
        o["value"] = value;
        o["label"] = label;
        o["selected"] = value == filter.status;
        statuses.push_back(o);
    }
    auto pager = [&](size_t page, size_t pages, bool queuePager) {
        Object p;
        p["page"] = std::to_string(page);
        p["pages"] = std::to_string(pages);
        auto at = [&](size_t n) { return queuePager ? filter.query(historyPage, n) : filter.query(n, pendingPage); };
        if (page > 1)
            p["prev"] = at(page - 1);
        if (page < pages)
            p["next"] = at(page + 1);
        return p;
    };
    const LeaveFilter shown = [&] {
        auto f = filter;
        f.page = historyPage;
        f.pendingPage = pendingPage;
        return f;
    }();

    auto d = sessionData(&c.who, "Leaves");
    const auto done = c.query.find("done");
    const auto undo = undoIds(c.query);
    std::string notice = noticeText(c.query);
    if (done != c.query.end() && done->second == "approved-many")
        notice = std::to_string(undo.size()) + (undo.size() == 1 ? " request was" : " requests were") + " approved.";
    if (done != c.query.end() && done->second == "undone")
        notice = "The approval was undone: the request is pending again.";
    if (!notice.empty())
        d.set("notice", notice);
    // Undo is offered while the server would still accept it: approved by this account within
    // the window.
    if (done != c.query.end() && (done->second == "approved" || done->second == "approved-many")) {
        List ids;
        for (const auto id : undo)
            for (const auto &l : all)
                if (l.id == id && l.isApproved && l.approvedBy == c.who.user.email && l.approvedAt
                    && *l.approvedAt >= now - kApprovalUndoWindow) {
                    Object o;
                    o["id"] = std::to_string(id);
                    ids.push_back(o);
                }
        if (!ids.empty()) {
            d.set("undo", true);
            d.set("undoIds", ids);
            d.set("undoSeconds", std::to_string(kApprovalUndoWindow.count()));
        }
    }
    d.set("statuses", statuses);
    d.set("employees", employeeOptions(employees, filter.user));
    d.set("from", filter.from ? first : std::string());
    d.set("to", filter.to ? last : std::string());
    d.set("query", filter.query(1, 1));
    d.set("back", shown.query());
    d.set("showPending", showPending);
    d.set("pendingTotal", std::to_string(queue.size()));
    d.set("groups", groups);
    if (pendingPages > 1)
        d.set("pendingPager", pager(pendingPage, pendingPages, true));
    d.set("history", history);
    d.set("historyTotal", std::to_string(decided.size()));
    if (historyPages > 1)
        d.set("historyPager", pager(historyPage, historyPages, false));
    return html(200, renderPage("leaves", d));
}

Answer Console::approve(Context &c)
{
    const auto back = sentFromFilter(*c.form);
    const auto id = c.form->requiredInteger("leave", 1, kMaxId);
    requireVisibleLeave(store_, c.who, id);
    std::optional<std::int64_t> category;
    const auto categories = store_.leaveCategories();
    if (c.form->optional("category", 20)) {
        const auto chosen = c.form->requiredInteger("category", 1, kMaxId);
        if (!findCategory(categories, chosen))
            throw HttpError(422, "There is no such leave category.");
        category = chosen;
    }
    const auto leave = store_.leave(id);
    if (!leave)
        throw HttpError(404, "There is no such leave request.");
    refuseInClosedMonth(store_, *leave);
    if (!category) {
        // The employee's own default, else the first category.
        const auto e = store_.employee(leave->userId);
        if (e)
            category = LeaveBook(WorkCalendar{}, *e, categories, store_.employeeLeaveAllowances(e->id), {})
                           .defaultCategory();
    }
    const auto decided = store_.approveLeaveIn(id, c.who.user.email, clock_(), category);
    if (decided.result == Store::LeaveDecision::Unknown)
        throw HttpError(404, "There is no such leave request.");
    if (decided.result == Store::LeaveDecision::Declined)
        throw HttpError(422, "This request was declined; the employee may send it again.");
    auto e = by(c.who, "approve");
    e.employee = decided.userId;
    e.detail = "leave " + std::to_string(id) + " as " + categoryName(categories, category);
    accounts_.audit(e);
    logLine("console: " + printable(c.who.user.email) + " approved leave " + std::to_string(id));
    if (mailer_)
        mailer_->leaveDecided(id, kApprovalUndoWindow);
    if (sentFromToday(*c.form))
        return redirect("/today?done=approved");
    return redirect("/leaves?" + back.query() + "&done=approved&undo=" + std::to_string(id));
}

Answer Console::approveMany(Context &c)
{
    const auto back = sentFromFilter(*c.form);
    const auto ids = pickedLeaves(*c.form);
    if (ids.empty())
        throw HttpError(422, "Choose the requests to approve first.");
    const auto categories = store_.leaveCategories();
    const auto terms = store_.employeeLeaveAllowances(std::nullopt);
    std::map<std::int64_t, LeaveRow> known;
    for (const auto &l : store_.allLeaves(std::nullopt, false))
        known.emplace(l.id, l);
    for (const auto id : ids) {
        const auto it = known.find(id);
        if (it == known.end())
            throw HttpError(404, "There is no such leave request.");
        requireVisibleLeave(store_, c.who, id);
        refuseInClosedMonth(store_, it->second);
    }
    std::vector<std::int64_t> approved;
    std::string refused;
    for (const auto id : ids) {
        const auto it = known.find(id);
        // Each in its employee's default category; a request decided meanwhile is left as it is.
        if (!pendingLeave(it->second)) {
            refused += (refused.empty() ? "" : ", ") + std::to_string(id);
            continue;
        }
        const auto e = store_.employee(it->second.userId);
        const auto category = e ? LeaveBook(WorkCalendar{}, *e, categories, terms, {}).defaultCategory() : std::nullopt;
        const auto decided = store_.approveLeaveIn(id, c.who.user.email, clock_(), category);
        if (decided.result != Store::LeaveDecision::Done) {
            refused += (refused.empty() ? "" : ", ") + std::to_string(id);
            continue;
        }
        auto entry = by(c.who, "approve");
        entry.employee = decided.userId;
        entry.detail = "leave " + std::to_string(id) + " as " + categoryName(categories, category) + " (one of "
                       + std::to_string(ids.size()) + " approved together)";
        accounts_.audit(entry);
        approved.push_back(id);
        if (mailer_)
            mailer_->leaveDecided(id, kApprovalUndoWindow);
    }
    logLine("console: " + printable(c.who.user.email) + " approved leaves " + joinIds(approved));
    if (approved.empty())
        throw HttpError(422, "None of these requests is pending any more: " + refused + ".");
    return redirect("/leaves?" + back.query() + "&done=approved-many&undo=" + joinIds(approved));
}

Answer Console::undoApproval(Context &c)
{
    const auto back = sentFromFilter(*c.form);
    const auto ids = pickedLeaves(*c.form);
    if (ids.empty())
        throw HttpError(422, "There is no approval to undo.");
    for (const auto id : ids)
        if (const auto leave = store_.leave(id))
            refuseInClosedMonth(store_, *leave);
    const auto since = clock_() - kApprovalUndoWindow;
    std::string failure;
    for (const auto id : ids) {
        const auto undone = store_.undoApproval(id, c.who.user.email, since);
        switch (undone.result) {
        case Store::Undo::Done: {
            auto e = by(c.who, "undo-approve");
            e.employee = undone.userId;
            e.detail = "leave " + std::to_string(id);
            accounts_.audit(e);
            logLine("console: " + printable(c.who.user.email) + " undid the approval of leave " + std::to_string(id));
            if (mailer_)
                mailer_->decisionWithdrawn(id);
            break;
        }
        case Store::Undo::Unknown:
            throw HttpError(404, "There is no such leave request.");
        case Store::Undo::NotApproved:
            break; // undone already
        case Store::Undo::NotYours:
            failure = "Only the person who approved a request can undo the approval.";
            break;
        case Store::Undo::TooLate:
            failure = "An approval can be undone only within " + std::to_string(kApprovalUndoWindow.count())
                      + " seconds; this one stays approved (the employee's computer may show it so already).";
            break;
        }
    }
    if (!failure.empty())
        throw HttpError(422, failure);
    return redirect("/leaves?" + back.query() + "&done=undone");
}

Answer Console::decline(Context &c)
{
    const auto back = sentFromFilter(*c.form);
    const auto id = c.form->requiredInteger("leave", 1, kMaxId);
    const auto note = c.form->required("note", kMaxDeclineNote, true);
    requireVisibleLeave(store_, c.who, id);
    if (const auto leave = store_.leave(id))
        refuseInClosedMonth(store_, *leave);
    const auto decided = store_.declineLeave(id, c.who.user.email, note, clock_());
    if (decided.result == Store::LeaveDecision::Unknown)
        throw HttpError(404, "There is no such leave request.");
    if (decided.result == Store::LeaveDecision::Approved)
        throw HttpError(422, "This request is approved already: the employee's computer shows it as approved.");
    auto e = by(c.who, "decline");
    e.employee = decided.userId;
    e.detail = "leave " + std::to_string(id) + ": " + note;
    accounts_.audit(e);
    logLine("console: " + printable(c.who.user.email) + " declined leave " + std::to_string(id));
    if (mailer_)
        mailer_->leaveDecided(id, std::chrono::seconds(0));
    if (sentFromToday(*c.form))
        return redirect("/today?done=declined");
    return redirect("/leaves?" + back.query() + "&done=declined");
}

// Leave categories and balances

Answer Console::leaveCategoriesPage(Context &c)
{
    const auto today = companyDate(clock_());
    int year = int(today.year());
    if (const auto it = c.query.find("year"); it != c.query.end() && !it->second.empty()) {
        if (it->second.size() != 4 || it->second.find_first_not_of("0123456789") != std::string::npos
            || std::stoi(it->second) < 2000 || std::stoi(it->second) > 2100)
            throw HttpError(400, "The year must be written as four digits.");
        year = std::stoi(it->second);
    }
    const auto categories = store_.leaveCategories();
    const auto terms = store_.employeeLeaveAllowances(std::nullopt);
    const auto approvedIn = store_.leaveCategoryOf(std::nullopt);
    const auto employees = visibleEmployees(store_, c.who);
    const auto calendar = loadWorkCalendar(store_);
    std::map<std::int64_t, std::vector<LeaveRow>> byUser;
    for (const auto &l : store_.allLeaves(std::nullopt, false))
        byUser[l.userId].push_back(l);

    List cats;
    for (const auto &cat : categories) {
        Object o;
        o["id"] = std::to_string(cat.id);
        o["name"] = cat.name;
        o["allowance"] = cat.allowanceDays ? std::to_string(*cat.allowanceDays) : std::string();
        o["allowanceText"] = cat.allowanceDays ? std::to_string(*cat.allowanceDays) + " days" : std::string("no limit");
        cats.push_back(o);
    }
    List rows;
    for (const auto &e : employees) {
        const LeaveBook book(calendar, e, categories, terms, approvedIn);
        const int dayMinutes = workingDayMinutes(e);
        const auto def = book.defaultCategory();
        List cells;
        for (const auto &b : book.balances(byUser[e.id], year)) {
            Object cell;
            cell["key"] = std::to_string(e.id) + "-" + std::to_string(b.category.id);
            cell["used"] = leaveUseText(b.used);
            const auto left = b.leftMinutes(dayMinutes);
            cell["left"] = left ? leaveAmountText(*left, dayMinutes) + " left of " + std::to_string(*b.allowanceDays)
                                : std::string("no limit");
            cell["own"] = b.allowanceDays != b.category.allowanceDays;
            cells.push_back(cell);
        }
        Object row;
        row["id"] = std::to_string(e.id);
        row["name"] = employeeLabel(e);
        row["default"] = categoryName(categories, def);
        row["cells"] = cells;
        rows.push_back(row);
    }
    auto d = sessionData(&c.who, "Leave categories and balances");
    d.set("leavesCurrent", true);
    if (const auto it = c.query.find("done"); it != c.query.end() && it->second == "saved")
        d.set("notice", std::string("Saved."));
    d.set("year", std::to_string(year));
    d.set("categories", cats);
    d.set("rows", rows);
    d.set("employees", employeeOptions(employees, std::nullopt));
    return html(200, renderPage("leave-categories", d));
}

Answer Console::leaveCategoryAdd(Context &c)
{
    const auto name = c.form->required("name", 40);
    const auto allowance = allowanceField(*c.form, "allowance");
    const auto id = store_.addLeaveCategory(name, allowance);
    if (!id)
        throw HttpError(422, "A leave category of that name exists already.");
    auto e = by(c.who, "leave-policy");
    e.detail = "category " + name + " added, "
               + (allowance ? std::to_string(*allowance) + " days a year" : std::string("no limit"));
    accounts_.audit(e);
    return redirect("/leaves/categories?done=saved");
}

Answer Console::leaveCategoryAllowance(Context &c)
{
    const auto id = c.form->requiredInteger("category", 1, kMaxId);
    const auto allowance = allowanceField(*c.form, "allowance");
    const auto categories = store_.leaveCategories();
    const auto *cat = findCategory(categories, id);
    if (!cat || !store_.setLeaveCategoryAllowance(id, allowance))
        throw HttpError(404, "There is no such leave category.");
    auto e = by(c.who, "leave-policy");
    e.detail = "category " + cat->name + ": "
               + (allowance ? std::to_string(*allowance) + " days a year" : std::string("no limit"));
    accounts_.audit(e);
    return redirect("/leaves/categories?done=saved");
}

Answer Console::employeeLeaveTerms(Context &c)
{
    const auto user = c.form->requiredInteger("user", 1, kMaxId);
    const auto category = c.form->requiredInteger("category", 1, kMaxId);
    const auto allowance = allowanceField(*c.form, "allowance");
    const bool isDefault = c.form->optional("default", 8).has_value();
    employeeOr404(store_, user);
    const auto categories = store_.leaveCategories();
    const auto *cat = findCategory(categories, category);
    if (!cat)
        throw HttpError(404, "There is no such leave category.");
    store_.setEmployeeLeaveAllowance({user, category, allowance, isDefault});
    auto e = by(c.who, "leave-policy");
    e.employee = user;
    e.detail = cat->name + ": "
               + (allowance ? std::to_string(*allowance) + " days a year" : std::string("the company's allowance"))
               + (isDefault ? ", default category" : "");
    accounts_.audit(e);
    return redirect("/leaves/categories?done=saved");
}

} // namespace presentia::server::console
