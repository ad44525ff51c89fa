#include "mail/notices.h"

#include "console/page_support.h"
#include "crypto.h"
#include "log.h"
#include "mail/mail_queue.h"
#include "mail/message.h"
#include "store_calendar.h"
#include "work_calendar.h"

#include <algorithm>
#include <map>

namespace presentia::server::mail {

namespace {

using namespace std::chrono_literals;

// Longest wait between two looks at the queue and the clock.
constexpr auto kIdlePoll = 30s;
// A message taken for sending goes to another sender after this, should this one die.
constexpr auto kSendLease = std::chrono::minutes(10);
constexpr size_t kBatch = 20;
constexpr auto kLongestRetry = std::chrono::seconds(3600);

struct Staff {
    std::int64_t id = 0;
    std::string email;
    int role = 0; // 1 viewer, 2 approver, 3 admin
    bool requests = false;
    bool digest = false;
};

std::vector<Staff> activeStaff(Store &store)
{
    return store.transact([](sql::Connection &db) {
        std::vector<Staff> out;
        auto st = db.prepare(
            "SELECT id, email, role, mail_requests, mail_digest FROM console_users WHERE active = 1 ORDER BY id");
        while (st.step())
            out.push_back({st.integer(0), st.text(1), int(st.integer(2)), st.integer(3) != 0, st.integer(4) != 0});
        return out;
    });
}

std::string describe(const LeaveRow &l)
{
    auto text = std::string(console::leaveTypeName(l.type)) + " " + console::leaveSpan(l);
    // Whole days need no times.
    const auto times = l.type == AdvanceLeave ? std::string() : console::leaveTimes(l);
    if (!times.empty() && times != "-")
        text += ", " + times;
    return text;
}

std::string plural(size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

Mailer::Mailer(Store &store, MailSettings settings, Clock clock)
    : store_(store), settings_(std::move(settings)), clock_(std::move(clock))
{}

Mailer::~Mailer() { stop(); }

void Mailer::start()
{
    if (!worker_.joinable())
        worker_ = std::thread([this] { run(); });
}

void Mailer::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeUp_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

void Mailer::wake()
{
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    wakeUp_.notify_all();
}

void Mailer::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        woken_ = false;
        lock.unlock();
        std::optional<TimePoint> next;
        try {
            queueDigests();
            while (deliverDue() == kBatch) {}
            next = nextDue(store_);
        } catch (const std::exception &e) {
            logError("mail: the queue could not be worked through: " + printable(e.what()));
        }
        lock.lock();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kIdlePoll);
        if (next)
            wait = std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(*next - clock_()),
                              std::chrono::milliseconds(0), wait);
        wakeUp_.wait_for(lock, wait, [&] { return stopping_ || woken_; });
    }
}

std::string Mailer::link(const std::string &pathAndQuery) const
{
    auto base = settings_.consoleUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base.empty() ? std::string("the console's ") + pathAndQuery + " page" : base + pathAndQuery;
}

size_t Mailer::deliverDue()
{
    const auto now = clock_();
    size_t sent = 0;
    const auto batch = takeDue(store_, now, kSendLease, kBatch);
    for (const auto &m : batch) {
        try {
            const auto message = formatMessage(settings_.smtp.from, m.recipient, m.subject, m.body, now,
                                               "presentia." + std::to_string(m.id) + "." + randomHex(6));
            sendMail(settings_.smtp, m.recipient, message);
            markSent(store_, m.id, clock_());
            ++sent;
        } catch (const std::invalid_argument &) {
            markFailed(store_, m.id, now, "the address cannot be used");
            logError("mail: message " + std::to_string(m.id) + " has an address that cannot be used; given up");
        } catch (const SmtpError &e) {
            const auto error = printable(e.what());
            if (e.permanent() || now - m.createdAt >= settings_.giveUpAfter) {
                markFailed(store_, m.id, now, error);
                logError("mail: gave up on message " + std::to_string(m.id) + " after " + std::to_string(m.attempts)
                         + " attempt(s): " + error);
                continue;
            }
            auto delay = settings_.retryAfter;
            for (int i = 1; i < m.attempts && delay < kLongestRetry; ++i)
                delay *= 2;
            delay = std::min(delay, kLongestRetry);
            retryAt(store_, m.id, now + delay, error);
            logWarning("mail: message " + std::to_string(m.id) + " not sent (attempt " + std::to_string(m.attempts)
                       + "), next try in " + std::to_string(delay.count()) + " s: " + error);
        }
    }
    return batch.size() == kBatch ? kBatch : sent;
}

void Mailer::leaveRequested(std::int64_t leaveId)
{
    try {
        const auto leave = store_.leave(leaveId);
        const auto e = leave ? store_.employee(leave->userId) : std::nullopt;
        if (!e)
            return;
        // The employee's manager when they may approve; else every admin.
        std::vector<Staff> to;
        const auto staff = activeStaff(store_);
        const auto manager = std::find_if(staff.begin(), staff.end(),
                                          [&](const Staff &s) { return e->managerId && s.id == *e->managerId; });
        if (manager != staff.end() && manager->role >= 2)
            to.push_back(*manager);
        else
            std::copy_if(staff.begin(), staff.end(), std::back_inserter(to),
                         [](const Staff &s) { return s.role == 3; });
        const auto name = console::employeeLabel(*e);
        const auto subject = "Leave request from " + name + ": " + describe(*leave);
        std::string body = name + " (" + e->email + ") asks for " + describe(*leave) + ".\n";
        if (!leave->reason.empty())
            body += "Reason: " + leave->reason + "\n";
        body += "Sent: " + console::localDateTime(leave->createdAt) + " company time\n\n";
        body += "Approve or decline it: "
                + link("/leaves?user=" + std::to_string(e->id) + "&status=pending#pending-" + std::to_string(leaveId))
                + "\n";
        body += "\nYou get this mail as an approver of " + name
                + ". Switch these mails off on the console's My e-mail page.\n";
        const auto now = clock_();
        for (const auto &s : to)
            if (s.requests)
                enqueue(store_, s.email, subject, body,
                        "request:" + std::to_string(leaveId) + ":" + std::to_string(s.id), now);
        wake();
    } catch (const std::exception &ex) {
        logError("mail: the notice of leave " + std::to_string(leaveId) + " was not queued: " + printable(ex.what()));
    }
}

void Mailer::decisionWithdrawn(std::int64_t leaveId)
{
    try {
        dropUnsent(store_, "decision:" + std::to_string(leaveId));
    } catch (const std::exception &ex) {
        logError("mail: the decision on leave " + std::to_string(leaveId)
                 + " could not be withdrawn: " + printable(ex.what()));
    }
}

void Mailer::leaveDecided(std::int64_t leaveId, std::chrono::seconds hold)
{
    try {
        const auto leave = store_.leave(leaveId);
        const auto e = leave ? store_.employee(leave->userId) : std::nullopt;
        if (!e || !e->active || !e->mailDecisions || (!leave->isApproved && !leave->declined()))
            return;
        const bool approved = !leave->declined();
        const auto what = describe(*leave);
        const auto subject = std::string("Your leave request was ") + (approved ? "approved" : "declined") + ": "
                             + what;
        std::string body = "Hello " + console::employeeLabel(*e) + ",\n\nyour request for " + what + " was ";
        if (approved) {
            body += "approved";
            if (leave->approvedBy)
                body += " by " + *leave->approvedBy;
            body += ".\n";
        } else {
            body += "declined";
            if (leave->declinedBy)
                body += " by " + *leave->declinedBy;
            body += ".\nTheir note: " + leave->declineNote
                    + "\n\nYour computer no longer lists it; you may send a new request.\n";
        }
        const auto now = clock_();
        enqueue(store_, e->email, subject, body, "decision:" + std::to_string(leaveId), now, now + hold);
        wake();
    } catch (const std::exception &ex) {
        logError("mail: the decision on leave " + std::to_string(leaveId) + " was not queued: " + printable(ex.what()));
    }
}

size_t Mailer::queueDigests()
{
    if (!settings_.digestMinute)
        return 0;
    std::lock_guard lock(digestMutex_);
    const auto now = clock_();
    const auto day = companyDate(now);
    const auto text = dayText(day);
    const int minute = console::minuteOfDay(now);
    if (minute < *settings_.digestMinute || digestsDoneFor_ == text)
        return 0;
    size_t queued = 0;
    const auto start = companyMidnight(day);
    const auto end = companyMidnight(console::addDays(day, 1));
    // Late and absent as the working calendar has them: nobody is due on a day off.
    const auto calendar = loadWorkCalendar(store_);
    for (const auto &s : activeStaff(store_)) {
        if (!s.digest)
            continue;
        auto team = store_.employeesManagedBy(s.id);
        std::erase_if(team, [](const Employee &e) { return !e.active; });
        if (team.empty())
            continue;
        std::vector<std::string> late, absent, away, pending;
        for (const auto &e : team) {
            const auto name = console::employeeLabel(e);
            std::optional<TimePoint> firstIn;
            for (const auto &r : store_.attendance(e.id, start, end))
                if (!firstIn || r.officeIn < *firstIn)
                    firstIn = r.officeIn;
            bool wholeDay = false;
            std::vector<std::string> leaves;
            for (const auto &l : store_.leaves(e.id, text, text))
                if (l.isApproved && !l.declined()) {
                    leaves.push_back(describe(l));
                    wholeDay = wholeDay || l.type == AdvanceLeave;
                }
            const auto dueBy = calendar.dueBy(e, day);
            const auto due = clockText(calendar.plan(e, day).hours.from);
            if (dueBy && firstIn && calendar.isLate(e, day, *firstIn))
                late.push_back(name + ", in at " + console::localClock(*firstIn) + " (due " + due + ")");
            else if (dueBy && !firstIn && !wholeDay && now > *dueBy)
                absent.push_back(name + " (due " + due + ")");
            for (const auto &l : leaves)
                away.push_back(name + ": " + l);
            for (const auto &l : store_.allLeaves(e.id, true))
                pending.push_back(name + ": " + describe(l) + (l.reason.empty() ? "" : " (" + l.reason + ")"));
        }
        const auto subject = "Your team on " + text + ": " + std::to_string(late.size()) + " late, "
                             + std::to_string(absent.size()) + " absent, " + std::to_string(away.size()) + " on leave, "
                             + std::to_string(pending.size()) + " pending";
        std::string body = "Your team on " + text + " at " + console::localClock(now) + " company time ("
                           + plural(team.size(), "employee", "employees") + ").\n";
        auto section = [&](const char *title, const std::vector<std::string> &lines) {
            body += std::string("\n") + title + " (" + std::to_string(lines.size()) + ")\n";
            for (const auto &l : lines)
                body += "- " + l + "\n";
            if (lines.empty())
                body += "- nobody\n";
        };
        section("Late", late);
        section("Absent", absent);
        section("On leave", away);
        section("Pending requests", pending);
        body += "\nToday: " + link("/today") + "\nLeaves: " + link("/leaves?status=pending") + "\n";
        body += "\nSwitch this digest off on the console's My e-mail page.\n";
        if (enqueue(store_, s.email, subject, body, "digest:" + std::to_string(s.id) + ":" + text, now))
            ++queued;
    }
    digestsDoneFor_ = text;
    return queued;
}

} // namespace presentia::server::mail
