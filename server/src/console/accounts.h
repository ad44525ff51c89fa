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
};

// The signed-in person behind a request.
struct ConsoleSession {
    ConsoleUser user;
    std::string tokenHash;
    std::string csrf;
};

struct AuditRow {
    std::int64_t id = 0;
    std::string viewer; // console user's email
    std::int64_t employee = 0;
    std::string what; // "day" or "picture"
    std::string day;
    std::optional<std::int64_t> screenshot;
    TimePoint at;
};

class AccountError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The console's tables as schema steps of their own component, oldest first.
std::vector<sql::Migration> consoleMigrations();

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

    void audit(std::int64_t consoleUser, std::int64_t employee, const std::string &what, const std::string &day,
               std::optional<std::int64_t> screenshot);
    std::vector<AuditRow> auditLog(size_t limit);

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
