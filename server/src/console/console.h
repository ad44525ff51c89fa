#pragma once

#include "console/accounts.h"
#include "forms.h"
#include "http_front.h"
#include "router.h"
#include "screenshots.h"
#include "signin_limit.h"
#include "store.h"
#include "timeutil.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace presentia::server::mail {
class Mailer;
}

namespace presentia::server::console {

struct ConsoleOptions {
    PasswordCost passwordCost;
    // The office console's own listener: few people, small forms, its own caps.
    TransportLimits transport{.maxConnections = 512,
                              .maxConnectionsPerAddress = 64,
                              .workers = 8,
                              .uploadWorkers = 1,
                              .maxBufferedBodyBytes = 1024 * 1024,
                              .maxBodyBytesPerEmployee = 1024 * 1024,
                              .maxDownloads = 64};
    // Wrong sign-ins: per address (held back for long) and per account (briefly).
    SignInLimits signIn{.freePerAddress = 20,
                        .freePerId = 5,
                        .maxAddressDelay = std::chrono::minutes{15},
                        .maxIdDelay = std::chrono::seconds{30}};
};

inline constexpr size_t kConsoleFormBytes = 16 * 1024;
inline constexpr size_t kMaxDeclineNote = 500;
// How long after approving the approver may still take it back.
inline constexpr std::chrono::seconds kApprovalUndoWindow{15};
inline constexpr size_t kPendingPerPage = 20;
inline constexpr size_t kHistoryPerPage = 25;
inline constexpr const char *kSessionCookie = "presentia_console";
inline constexpr const char *kSignInCookie = "presentia_console_signin";

// Who may use a route: a set of roles.
enum RoleSet : unsigned { kViewers = 1, kApprovers = 2, kAdmins = 4, kStaff = 7, kApproversAndAdmins = 6 };
bool allows(unsigned roles, Role role);

// Security headers every console answer carries.
std::vector<std::pair<std::string, std::string>> consoleHeaders();

// The office console: server-rendered pages on their own listener, over the service's store.
class Console {
public:
    Console(Store &store, const std::filesystem::path &dataDir, Clock clock, const ConsoleOptions &options);

    const Router &router() const { return router_; }
    Accounts &accounts() { return accounts_; }
    // Where decisions on leaves are told to the employees; null: no mail.
    void setMailer(mail::Mailer *mailer) { mailer_ = mailer; }

    struct Page {
        const char *method;
        const char *path;
        unsigned roles; // 0: open (sign-in, static files)
    };
    // Every route and who may use it, in one table.
    static const std::vector<Page> &pages();

private:
    using Query = std::map<std::string, std::string>;
    struct Context {
        const Request &req;
        const ConsoleSession &who;
        Query query;
        const Form *form = nullptr;
    };
    using Handler = std::function<Answer(Context &)>;

    void routes();
    void add(const char *method, const char *path, Handler handler, size_t maxBodyBytes = kConsoleFormBytes);
    Answer run(const Request &req, const Page &page, const Handler &handler);

    Answer signInPage(const Request &req, int status, const std::string &error);
    Answer signIn(const Request &req);
    void auditFailedSignIn(const std::string &email, const std::string &address);
    Answer signOut(Context &c);
    Answer today(Context &c);
    enum class MonthAs { Page, Csv, Xlsx };
    Answer month(Context &c, MonthAs as);
    Answer day(Context &c);
    Answer correct(Context &c);
    Answer closeMonth(Context &c);
    Answer reopenMonth(Context &c);
    Answer leaves(Context &c, bool csv);
    Answer approve(Context &c);
    Answer decline(Context &c);
    Answer approveMany(Context &c);
    Answer undoApproval(Context &c);
    Answer leaveCategoriesPage(Context &c);
    Answer leaveCategoryAdd(Context &c);
    Answer leaveCategoryAllowance(Context &c);
    Answer employeeLeaveTerms(Context &c);
    Answer screenshotsPage(Context &c);
    Answer picture(Context &c);
    Answer audit(Context &c);
    Answer employeesPage(Context &c);
    Answer employeeSchedule(Context &c);
    Answer employeeFrequency(Context &c);
    Answer employeeWeek(Context &c);
    Answer employeeWeekSave(Context &c);
    Answer holidaysPage(Context &c);
    Answer holidaysWeek(Context &c);
    Answer holidayAdd(Context &c);
    Answer holidayRemove(Context &c);
    Answer holidaysImport(Context &c);
    Answer employeeUniqueId(Context &c);
    Answer releaseConfirm(Context &c);
    Answer release(Context &c);
    Answer employeeAdd(Context &c);
    Answer employeeEditPage(Context &c);
    Answer employeeEdit(Context &c);
    Answer employeeActive(Context &c);
    Answer employeeMail(Context &c);
    Answer accountPage(Context &c);
    Answer accountMail(Context &c);
    Answer usersPage(Context &c);
    Answer userAdd(Context &c);
    Answer userDisable(Context &c);
    Answer userRole(Context &c);

    Store &store_;
    std::filesystem::path dataDir_;
    Clock clock_;
    Accounts accounts_;
    SignInLimiter limiter_;
    Router router_;
    mail::Mailer *mailer_ = nullptr;
};

} // namespace presentia::server::console
