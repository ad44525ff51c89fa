#include "console/accounts.h"
#include "schema.h"

#include "crypto.h"

#include <sodium.h>

#include <stdexcept>

namespace presentia::server::console {

namespace {

class HashSlot {
public:
    explicit HashSlot(std::counting_semaphore<2> &s) : s_(s) { s_.acquire(); }
    ~HashSlot() { s_.release(); }
    HashSlot(const HashSlot &) = delete;
    HashSlot &operator=(const HashSlot &) = delete;

private:
    std::counting_semaphore<2> &s_;
};

ConsoleUser readUser(const sql::Statement &st, int first)
{
    ConsoleUser u;
    u.id = st.integer(first);
    u.email = st.text(first + 1);
    const auto role = st.integer(first + 2);
    u.role = role == 3 ? Role::Admin : role == 2 ? Role::Approver : Role::Viewer;
    u.active = st.integer(first + 3) != 0;
    u.createdAt = fromMillis(st.integer(first + 4));
    u.mailRequests = st.integer(first + 5) != 0;
    u.mailDigest = st.integer(first + 6) != 0;
    return u;
}

const char *const kUserColumns = "u.id, u.email, u.role, u.active, u.created_at, u.mail_requests, u.mail_digest";

} // namespace

std::optional<Role> parseRole(std::string_view text)
{
    if (text == "admin")
        return Role::Admin;
    if (text == "approver")
        return Role::Approver;
    if (text == "viewer")
        return Role::Viewer;
    return std::nullopt;
}

const char *roleName(Role role)
{
    switch (role) {
    case Role::Admin:
        return "admin";
    case Role::Approver:
        return "approver";
    case Role::Viewer:
        break;
    }
    return "viewer";
}

std::string normalizedEmail(std::string_view email)
{
    while (!email.empty() && (email.front() == ' ' || email.front() == '\t'))
        email.remove_prefix(1);
    while (!email.empty()
           && (email.back() == ' ' || email.back() == '\t' || email.back() == '\r' || email.back() == '\n'))
        email.remove_suffix(1);
    std::string out(email);
    for (auto &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

std::vector<sql::Migration> consoleMigrations()
{
    return {
        {1, "CREATE TABLE IF NOT EXISTS console_users("
            "id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, role INTEGER NOT NULL, "
            "password_hash TEXT NOT NULL, active INTEGER NOT NULL, created_at INTEGER NOT NULL);\n"
            "CREATE TABLE IF NOT EXISTS console_sessions("
            "token_hash TEXT PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES console_users(id), "
            "csrf TEXT NOT NULL, created_at INTEGER NOT NULL);\n"
            "CREATE INDEX IF NOT EXISTS console_sessions_user ON console_sessions(user_id);\n"
            "CREATE TABLE IF NOT EXISTS console_audit("
            "id INTEGER PRIMARY KEY, console_user INTEGER NOT NULL REFERENCES console_users(id), "
            "employee INTEGER NOT NULL, what TEXT NOT NULL, day TEXT NOT NULL, screenshot INTEGER, "
            "at INTEGER NOT NULL);\n"},
        // Changes, exports and failed sign-ins join the looks at screenshots: who acted may be
        // nobody and whom may be an employee or a console account.
        {2, "CREATE TABLE console_audit_next("
            "id INTEGER PRIMARY KEY, console_user INTEGER REFERENCES console_users(id), employee INTEGER, "
            "target_user INTEGER REFERENCES console_users(id), what TEXT NOT NULL, day TEXT NOT NULL DEFAULT '', "
            "screenshot INTEGER, detail TEXT NOT NULL DEFAULT '', at INTEGER NOT NULL);\n"
            "INSERT INTO console_audit_next(console_user, employee, what, day, screenshot, detail, at) "
            "SELECT console_user, employee, what, day, screenshot, CASE WHEN what = 'picture' THEN 'full' ELSE '' END, "
            "at FROM console_audit ORDER BY id;\n"
            "DROP TABLE console_audit;\n"
            "ALTER TABLE console_audit_next RENAME TO console_audit;\n"
            "CREATE INDEX console_audit_user ON console_audit(console_user, id);\n"
            "CREATE INDEX console_audit_employee ON console_audit(employee, id);\n"
            "CREATE INDEX console_audit_target ON console_audit(target_user, id);\n"},
    };
}

Accounts::Accounts(Store &store, PasswordCost cost, Clock clock) : store_(store), cost_(cost), clock_(std::move(clock))
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    // Unknown accounts are checked against this, so they take as long as known ones.
    decoyHash_ = hashPassword(randomHex(16));
}

std::string Accounts::hashPassword(const std::string &password)
{
    char out[crypto_pwhash_STRBYTES];
    HashSlot slot(hashSlots_);
    if (crypto_pwhash_str(out, password.data(), password.size(), cost_.opsLimit, cost_.memLimit) != 0)
        throw std::runtime_error("not enough memory to hash a password");
    return std::string(out);
}

bool Accounts::verifyPassword(const std::string &hash, const std::string &password)
{
    HashSlot slot(hashSlots_);
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

std::int64_t Accounts::addUser(const std::string &givenEmail, Role role, const std::string &password)
{
    const auto email = normalizedEmail(givenEmail);
    if (email.empty() || email.size() > kMaxEmailLength || email.find('@') == std::string::npos)
        throw AccountError("The email must look like name@example.com (at most 200 characters).");
    for (const unsigned char c : email)
        if (c < 0x21 || c == 0x7f)
            throw AccountError("The email must look like name@example.com (at most 200 characters).");
    if (password.size() < kMinPasswordLength || password.size() > kMaxPasswordLength)
        throw AccountError("The password must have 10 to 256 characters.");
    const auto hash = hashPassword(password);
    const auto now = toMillis(clock_());
    return store_.transact([&](sql::Connection &db) -> std::int64_t {
        {
            auto taken = db.prepare("SELECT id FROM console_users WHERE email = ?");
            taken.bind(1, email);
            if (taken.step())
                throw AccountError("There is already a console user with this email.");
        }
        auto st = db.prepare("INSERT INTO console_users(email, role, password_hash, active, created_at) "
                             "VALUES (?, ?, ?, 1, ?) RETURNING id");
        st.bind(1, email).bind(2, int(role)).bind(3, hash).bind(4, now);
        if (!st.step())
            throw std::runtime_error("the console user was not recorded");
        return st.integer(0);
    });
}

std::vector<ConsoleUser> Accounts::users()
{
    return store_.transact([&](sql::Connection &db) {
        std::vector<ConsoleUser> out;
        auto st = db.prepare(std::string("SELECT ") + kUserColumns + " FROM console_users u ORDER BY u.id");
        while (st.step())
            out.push_back(readUser(st, 0));
        return out;
    });
}

std::optional<ConsoleUser> Accounts::user(std::int64_t id)
{
    return store_.transact([&](sql::Connection &db) -> std::optional<ConsoleUser> {
        auto st = db.prepare(std::string("SELECT ") + kUserColumns + " FROM console_users u WHERE u.id = ?");
        st.bind(1, id);
        if (!st.step())
            return std::nullopt;
        return readUser(st, 0);
    });
}

bool Accounts::setActive(std::int64_t id, bool active)
{
    return store_.transact([&](sql::Connection &db) {
        auto st = db.prepare("UPDATE console_users SET active = ? WHERE id = ?");
        st.bind(1, active ? 1 : 0).bind(2, id).run();
        const bool found = db.changes() > 0;
        if (found && !active)
            db.prepare("DELETE FROM console_sessions WHERE user_id = ?").bind(1, id).run();
        return found;
    });
}

bool Accounts::setMailChoices(std::int64_t id, bool requests, bool digest)
{
    return store_.transact([&](sql::Connection &db) {
        db.prepare("UPDATE console_users SET mail_requests = ?, mail_digest = ? WHERE id = ?")
            .bind(1, requests ? 1 : 0)
            .bind(2, digest ? 1 : 0)
            .bind(3, id)
            .run();
        return db.changes() > 0;
    });
}

bool Accounts::setRole(std::int64_t id, Role role)
{
    return store_.transact([&](sql::Connection &db) {
        db.prepare("UPDATE console_users SET role = ? WHERE id = ?").bind(1, int(role)).bind(2, id).run();
        return db.changes() > 0;
    });
}

std::optional<ConsoleUser> Accounts::checkPassword(const std::string &givenEmail, const std::string &password)
{
    const auto email = normalizedEmail(givenEmail);
    struct Found {
        ConsoleUser user;
        std::string hash;
    };
    const auto found = store_.transact([&](sql::Connection &db) -> std::optional<Found> {
        auto st = db.prepare(std::string("SELECT ") + kUserColumns
                             + ", u.password_hash FROM console_users u WHERE u.email = ?");
        st.bind(1, email);
        if (!st.step())
            return std::nullopt;
        return Found{readUser(st, 0), st.text(7)};
    });
    if (password.size() > kMaxPasswordLength) {
        verifyPassword(decoyHash_, std::string());
        return std::nullopt;
    }
    if (!found) {
        verifyPassword(decoyHash_, password);
        return std::nullopt;
    }
    if (!verifyPassword(found->hash, password) || !found->user.active)
        return std::nullopt;
    if (crypto_pwhash_str_needs_rehash(found->hash.c_str(), cost_.opsLimit, cost_.memLimit) != 0) {
        const auto renewed = hashPassword(password);
        store_.transact([&](sql::Connection &db) {
            db.prepare("UPDATE console_users SET password_hash = ? WHERE id = ? AND password_hash = ?")
                .bind(1, renewed)
                .bind(2, found->user.id)
                .bind(3, found->hash)
                .run();
        });
    }
    return found->user;
}

Accounts::NewSession Accounts::startSession(std::int64_t userId)
{
    NewSession s{randomHex(kTokenBytes), randomHex(kTokenBytes)};
    const auto hash = sha256Hex(s.token);
    const auto now = clock_();
    store_.transact([&](sql::Connection &db) {
        // Expired sessions of anyone go when someone signs in: no timer needed.
        db.prepare("DELETE FROM console_sessions WHERE created_at < ?").bind(1, toMillis(now - kSessionLifetime)).run();
        db.prepare("INSERT INTO console_sessions(token_hash, user_id, csrf, created_at) VALUES (?, ?, ?, ?)")
            .bind(1, hash)
            .bind(2, userId)
            .bind(3, s.csrf)
            .bind(4, toMillis(now))
            .run();
    });
    return s;
}

std::optional<ConsoleSession> Accounts::session(std::string_view token)
{
    if (!looksLikeToken(token))
        return std::nullopt;
    const auto hash = sha256Hex(token);
    const auto oldest = toMillis(clock_() - kSessionLifetime);
    return store_.transact([&](sql::Connection &db) -> std::optional<ConsoleSession> {
        auto st = db.prepare(std::string("SELECT ") + kUserColumns
                             + ", s.csrf, s.created_at FROM console_sessions s JOIN console_users u "
                               "ON u.id = s.user_id WHERE s.token_hash = ?");
        st.bind(1, hash);
        if (!st.step())
            return std::nullopt;
        ConsoleSession s{readUser(st, 0), hash, st.text(7)};
        if (!s.user.active || st.integer(8) < oldest)
            return std::nullopt;
        return s;
    });
}

void Accounts::endSession(const std::string &tokenHash)
{
    store_.transact([&](sql::Connection &db) {
        db.prepare("DELETE FROM console_sessions WHERE token_hash = ?").bind(1, tokenHash).run();
    });
}

const std::vector<AuditKind> &auditKinds()
{
    static const std::vector<AuditKind> kinds = {
        {"day", "Day of screenshots"},
        {"picture", "Screenshot"},
        {"approve", "Leave approved"},
        {"decline", "Leave declined"},
        {"undo-approve", "Leave approval undone"},
        {"leave-policy", "Leave category or allowance changed"},
        {"schedule", "Schedule changed"},
        {"calendar", "Holidays or working week changed"},
        {"frequency", "Screenshot frequency changed"},
        {"unique-id", "New unique ID"},
        {"release", "Computer released"},
        {"user-add", "Console user added"},
        {"user-active", "Console user enabled or disabled"},
        {"user-role", "Console user's role changed"},
        {"correction", "Attendance corrected"},
        {"month-close", "Month closed"},
        {"month-reopen", "Month reopened"},
        {"employee-add", "Employee added"},
        {"employee-edit", "Employee renamed or moved"},
        {"employee-active", "Employee deactivated or reactivated"},
        {"mail-choice", "E-mail notices switched"},
        {"export", "Export"},
        {"signin-failed", "Failed sign-in"},
    };
    return kinds;
}

void Accounts::audit(const AuditEntry &entry)
{
    const auto now = toMillis(clock_());
    store_.transact([&](sql::Connection &db) {
        db.prepare("INSERT INTO console_audit(console_user, employee, target_user, what, day, screenshot, detail, at) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
            .bind(1, entry.consoleUser)
            .bind(2, entry.employee)
            .bind(3, entry.targetUser)
            .bind(4, entry.what)
            .bind(5, entry.day)
            .bind(6, entry.screenshot)
            .bind(7, entry.detail)
            .bind(8, now)
            .run();
    });
}

std::vector<AuditRow> Accounts::auditLog(size_t limit) { return auditLog(AuditFilter{}, limit); }

std::vector<AuditRow> Accounts::auditLog(const AuditFilter &filter, size_t limit)
{
    // Only the conditions asked for are in the text; every value is bound.
    std::string where;
    auto condition = [&](bool present, const char *sql) {
        if (present)
            where += (where.empty() ? " WHERE " : " AND ") + std::string(sql);
    };
    condition(filter.consoleUser.has_value(), "a.console_user = ?");
    condition(filter.employee.has_value(), "a.employee = ?");
    condition(filter.targetUser.has_value(), "a.target_user = ?");
    condition(filter.what.has_value(), "a.what = ?");
    return store_.transact([&](sql::Connection &db) {
        std::vector<AuditRow> out;
        auto st = db.prepare("SELECT a.id, u.email, a.employee, t.email, a.what, a.day, a.screenshot, a.detail, a.at "
                             "FROM console_audit a LEFT JOIN console_users u ON u.id = a.console_user "
                             "LEFT JOIN console_users t ON t.id = a.target_user"
                             + where + " ORDER BY a.id DESC LIMIT ?");
        int next = 1;
        if (filter.consoleUser)
            st.bind(next++, *filter.consoleUser);
        if (filter.employee)
            st.bind(next++, *filter.employee);
        if (filter.targetUser)
            st.bind(next++, *filter.targetUser);
        if (filter.what)
            st.bind(next++, *filter.what);
        st.bind(next, std::int64_t(limit));
        while (st.step())
            out.push_back({st.integer(0), st.optionalText(1).value_or(""), st.optionalInteger(2),
                           st.optionalText(3).value_or(""), st.text(4), st.text(5), st.optionalInteger(6), st.text(7),
                           fromMillis(st.integer(8))});
        return out;
    });
}

std::optional<std::int64_t> Accounts::userIdByEmail(const std::string &email)
{
    return store_.transact([&](sql::Connection &db) -> std::optional<std::int64_t> {
        auto st = db.prepare("SELECT id FROM console_users WHERE email = ?");
        st.bind(1, normalizedEmail(email));
        if (!st.step())
            return std::nullopt;
        return st.integer(0);
    });
}

} // namespace presentia::server::console
