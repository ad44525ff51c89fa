#pragma once

#include "store.h"
#include "timeutil.h"

#include <cstdint>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace presentia::server::console {

// Office staff, not employees: each sees the console pages its role allows.
enum class Role { Viewer = 1, Approver = 2, Admin = 3 };
std::optional<Role> parseRole(std::string_view text);
const char *roleName(Role role);

// Argon2id work per password. The product keeps these; only tests make them cheaper.
struct PasswordCost {
    unsigned long long opsLimit = 3;
    size_t memLimit = size_t(64) * 1024 * 1024;
};

inline constexpr size_t kMinPasswordLength = 10;
inline constexpr size_t kMaxPasswordLength = 256;
inline constexpr size_t kMaxEmailLength = 200;
// A session lasts this long from sign-in, whatever happens in between.
inline constexpr std::chrono::hours kSessionLifetime{12};

struct ConsoleUser {
    std::int64_t id = 0;
    std::string email;
    Role role = Role::Viewer;
    bool active = true;
    TimePoint createdAt;
    // E-mail each new request of their team (approvers and admins), and the morning digest.
    bool mailRequests = true;
    bool mailDigest = true;
};

// The signed-in person behind a request.
struct ConsoleSession {
    ConsoleUser user;
    std::string tokenHash;
    std::string csrf;
};

// One line of the console's audit log: a look at screenshots, a change, an export or a failed
// sign-in. `what` is one of the kinds of auditKinds().
struct AuditEntry {
    std::optional<std::int64_t> consoleUser; // who acted; none for a failed sign-in
    std::optional<std::int64_t> employee;    // whose records, screenshots or computer
    std::optional<std::int64_t> targetUser;  // which console account was changed or tried
    std::string what;
    std::string day; // the screenshots' company day
    std::optional<std::int64_t> screenshot;
    std::string detail; // the size looked at, the new value, the address of a failed sign-in
};

struct AuditRow {
    std::int64_t id = 0;
    std::string viewer; // the acting console user's email; empty for a failed sign-in
    std::optional<std::int64_t> employee;
    std::string targetUser; // the console account acted on, by email
    std::string what;
    std::string day;
    std::optional<std::int64_t> screenshot;
    std::string detail;
    TimePoint at;
};

struct AuditFilter {
    std::optional<std::int64_t> consoleUser;
    std::optional<std::int64_t> employee;
    std::optional<std::int64_t> targetUser;
    std::optional<std::string> what;
};

struct AuditKind {
    const char *what;
    const char *label;
};
// Every kind the log holds, in the order the audit page offers them.
const std::vector<AuditKind> &auditKinds();

class AccountError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Console users, their sessions and the screenshot audit log, kept in the service's store.
class Accounts {
public:
    Accounts(Store &store, PasswordCost cost, Clock clock);

    // Throws AccountError for an unusable email or password, or an email already taken.
    std::int64_t addUser(const std::string &email, Role role, const std::string &password);
    std::vector<ConsoleUser> users();
    std::optional<ConsoleUser> user(std::int64_t id);
    // Disabling ends the user's sessions at once.
    bool setActive(std::int64_t id, bool active);
    bool setRole(std::int64_t id, Role role);
    bool setMailChoices(std::int64_t id, bool requests, bool digest);

    // The active user with this email and password; the stored hash is renewed when the cost
    // changed since it was made. Costs one hash whether or not the account exists.
    std::optional<ConsoleUser> checkPassword(const std::string &email, const std::string &password);

    struct NewSession {
        std::string token; // for the cookie; only its hash is kept
        std::string csrf;
    };
    NewSession startSession(std::int64_t userId);
    // Nothing for an unknown, expired or disabled session.
    std::optional<ConsoleSession> session(std::string_view token);
    void endSession(const std::string &tokenHash);

    void audit(const AuditEntry &entry);
    // Newest first.
    std::vector<AuditRow> auditLog(size_t limit);
    std::vector<AuditRow> auditLog(const AuditFilter &filter, size_t limit);
    // The account with this email, active or not.
    std::optional<std::int64_t> userIdByEmail(const std::string &email);

    // A hash of `password` at the configured cost; at most two are computed at once.
    std::string hashPassword(const std::string &password);
    bool verifyPassword(const std::string &hash, const std::string &password);

private:
    Store &store_;
    PasswordCost cost_;
    Clock clock_;
    // Each hash holds the configured memory for its whole run.
    std::counting_semaphore<2> hashSlots_{2};
    std::string decoyHash_;
};

std::string normalizedEmail(std::string_view email);

} // namespace presentia::server::console
