#include "sql.h"

#include <sqlite3.h>

#include <cctype>
#include <unordered_map>

namespace presentia::server::sql {

namespace {

[[noreturn]] void raise(int code, const std::string &message)
{
    if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
        throw Conflict(message);
    // A full disk or a failing one: nothing of the transaction was kept, and a later try may
    // well succeed, as for a database server out of reach.
    if ((code & 0xff) == SQLITE_FULL || (code & 0xff) == SQLITE_IOERR)
        throw Unavailable("the database cannot be written (" + message + ")");
    throw Error(message);
}

[[noreturn]] void fail(sqlite3 *db, const char *what)
{
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_ERROR;
    raise(code, std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

class SqliteCursor final : public detail::Cursor {
public:
    SqliteCursor(sqlite3 *db, sqlite3_stmt *stmt) : db_(db), stmt_(stmt) {}
    ~SqliteCursor() override { sqlite3_finalize(stmt_); }

    void bindInteger(int index, std::int64_t value) override
    {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK)
            fail(db_, "bind");
    }
    void bindReal(int index, double value) override
    {
        if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK)
            fail(db_, "bind");
    }
    void bindText(int index, std::string_view value) override
    {
        if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
            fail(db_, "bind");
    }
    void bindNull(int index) override
    {
        if (sqlite3_bind_null(stmt_, index) != SQLITE_OK)
            fail(db_, "bind");
    }
    bool step() override
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(db_, "step");
    }
    void reset() override
    {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    int columns() const override { return sqlite3_column_count(stmt_); }
    std::string columnName(int column) const override
    {
        const char *name = sqlite3_column_name(stmt_, column);
        return name ? name : "";
    }
    bool isNull(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    bool isReal(int column) const override { return sqlite3_column_type(stmt_, column) == SQLITE_FLOAT; }
    std::int64_t integer(int column) const override { return sqlite3_column_int64(stmt_, column); }
    double real(int column) const override { return sqlite3_column_double(stmt_, column); }
    std::string text(int column) const override
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
        return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, column))) : std::string();
    }

private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_;
};

class SqliteBackend final : public detail::Backend {
public:
    explicit SqliteBackend(const std::filesystem::path &file)
    {
        const int rc = sqlite3_open_v2(file.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error("cannot open " + file.string() + ": " + message);
        }
        // Admin commands run beside the service: wait for the other writer instead of failing.
        sqlite3_busy_timeout(db_, 10000);
        exec("PRAGMA journal_mode=WAL");
        // In WAL mode NORMAL loses nothing when the process dies; only a power cut can lose
        // the last commits, and screenshot files are synced on their own.
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA foreign_keys=ON");
    }
    ~SqliteBackend() override
    {
        cache_.clear();
        sqlite3_close(db_);
    }

    void exec(const std::string &sql) override
    {
        char *message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            const std::string text = message ? message : "unknown error";
            sqlite3_free(message);
            raise(sqlite3_extended_errcode(db_), "exec: " + text);
        }
    }
    detail::Cursor &prepare(const std::string &sql) override
    {
        auto it = cache_.find(sql);
        if (it == cache_.end()) {
            const auto text = translate(sql, Engine::SQLite);
            sqlite3_stmt *stmt = nullptr;
            if (sqlite3_prepare_v3(db_, text.c_str(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
                != SQLITE_OK)
                fail(db_, "prepare");
            it = cache_.emplace(sql, std::make_unique<SqliteCursor>(db_, stmt)).first;
        }
        return *it->second;
    }
    std::int64_t lastInsertId() const override { return sqlite3_last_insert_rowid(db_); }
    int changes() const override { return sqlite3_changes(db_); }
    void begin() override { exec("BEGIN IMMEDIATE"); }
    bool healthy() const override { return true; }

private:
    sqlite3 *db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<SqliteCursor>> cache_;
};

bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string upper(std::string_view s)
{
    std::string out(s);
    for (auto &c : out)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

namespace detail {

std::unique_ptr<Backend> openSqlite(const std::filesystem::path &file) { return std::make_unique<SqliteBackend>(file); }

} // namespace detail

Target parseTarget(const std::string &text)
{
    if (text.rfind("sqlite:", 0) == 0) {
        auto path = text.substr(7);
        // sqlite:///abs/path and sqlite://rel are read as plain paths too.
        if (path.rfind("//", 0) == 0)
            path = path.substr(2);
        if (path.empty())
            throw Error("the sqlite: database needs a file path");
        return {Engine::SQLite, path};
    }
    if (text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0)
        return {Engine::PostgreSQL, text};
    if (text.find("://") != std::string::npos)
        throw Error("unknown database scheme (use sqlite:PATH or postgresql://...)");
    if (text.empty())
        throw Error("the database setting is empty");
    return {Engine::SQLite, text};
}

std::string describe(const Target &target)
{
    if (target.engine == Engine::SQLite)
        return "sqlite:" + target.location;
    // postgresql://[user[:password]@][host][:port][/db][?params]: the password and the parameters
    // (which may carry one too) are left out.
    const auto &s = target.location;
    const auto schemeEnd = s.find("://") + 3;
    auto rest = s.substr(schemeEnd);
    rest = rest.substr(0, rest.find('?'));
    const auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    const auto path = slash == std::string::npos ? std::string() : rest.substr(slash);
    if (const auto at = authority.rfind('@'); at != std::string::npos) {
        auto user = authority.substr(0, at);
        user = user.substr(0, user.find(':'));
        authority = user + "@" + authority.substr(at + 1);
    }
    return s.substr(0, schemeEnd) + authority + path;
}

std::string translate(const std::string &sql, Engine engine)
{
    if (engine == Engine::SQLite) {
        auto end = sql.find_last_not_of(" \t\n;");
        if (end == std::string::npos)
            return sql;
        // A row lock clause: BEGIN IMMEDIATE already holds out every other writer.
        const std::string trimmed = sql.substr(0, end + 1);
        for (const std::string suffix : {" FOR UPDATE", " FOR NO KEY UPDATE", " FOR SHARE", " FOR KEY SHARE"})
            if (trimmed.size() > suffix.size() && upper(trimmed.substr(trimmed.size() - suffix.size())) == suffix)
                return trimmed.substr(0, trimmed.size() - suffix.size());
        return sql;
    }
    std::string out;
    out.reserve(sql.size() + 8);
    char quote = 0;
    int next = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (quote) {
            out += c;
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            size_t j = i + 1;
            while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j])))
                ++j;
            if (j > i + 1) {
                out += '$';
                out.append(sql, i + 1, j - i - 1);
                i = j - 1;
            } else {
                out += '$' + std::to_string(++next);
            }
        } else {
            out += c;
        }
    }
    return out;
}

std::string translateSchema(const std::string &sql)
{
    std::string out;
    out.reserve(sql.size() + 64);
    char quote = 0;
    size_t i = 0;
    auto wordAt = [&](size_t at, size_t &end) {
        end = at;
        while (end < sql.size() && wordChar(sql[end]))
            ++end;
        return upper(std::string_view(sql).substr(at, end - at));
    };
    auto skipSpace = [&](size_t at) {
        while (at < sql.size() && std::isspace(static_cast<unsigned char>(sql[at])))
            ++at;
        return at;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (quote) {
            out += c;
            if (c == quote)
                quote = 0;
            ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            ++i;
            continue;
        }
        if (!wordChar(c) || (i > 0 && wordChar(sql[i - 1]))) {
            out += c;
            ++i;
            continue;
        }
        size_t end = 0;
        const auto word = wordAt(i, end);
        if (word == "INTEGER") {
            size_t e1 = 0, e2 = 0;
            const auto p = skipSpace(end);
            if (wordAt(p, e1) == "PRIMARY") {
                const auto k = skipSpace(e1);
                if (wordAt(k, e2) == "KEY") {
                    out += "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
                    i = e2;
                    continue;
                }
            }
            out += "BIGINT";
        } else if (word == "REAL") {
            out += "DOUBLE PRECISION";
        } else if (word == "BLOB") {
            out += "BYTEA";
        } else if (word == "WITHOUT") {
            size_t e1 = 0;
            const auto p = skipSpace(end);
            if (wordAt(p, e1) == "ROWID") {
                i = e1;
                continue;
            }
            out.append(sql, i, end - i);
        } else {
            out.append(sql, i, end - i);
        }
        i = end;
    }
    return out;
}

Statement::~Statement() { cursor_->reset(); }

Statement &Statement::bind(int index, std::int64_t value)
{
    cursor_->bindInteger(index, value);
    return *this;
}

Statement &Statement::bind(int index, double value)
{
    cursor_->bindReal(index, value);
    return *this;
}

Statement &Statement::bind(int index, std::string_view value)
{
    cursor_->bindText(index, value);
    return *this;
}

Statement &Statement::bindNull(int index)
{
    cursor_->bindNull(index);
    return *this;
}

Statement &Statement::bind(int index, const std::optional<std::string> &value)
{
    return value ? bind(index, std::string_view(*value)) : bindNull(index);
}

Statement &Statement::bind(int index, const std::optional<std::int64_t> &value)
{
    return value ? bind(index, *value) : bindNull(index);
}

bool Statement::step() { return cursor_->step(); }

void Statement::run()
{
    while (step()) {}
}

int Statement::columns() const { return cursor_->columns(); }

std::string Statement::columnName(int column) const { return cursor_->columnName(column); }

bool Statement::isNull(int column) const { return cursor_->isNull(column); }

bool Statement::isReal(int column) const { return cursor_->isReal(column); }

std::int64_t Statement::integer(int column) const { return cursor_->integer(column); }

double Statement::real(int column) const { return cursor_->real(column); }

std::string Statement::text(int column) const { return cursor_->text(column); }

std::optional<std::string> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<std::int64_t> Statement::optionalInteger(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

Connection::Connection(const std::filesystem::path &file) : engine_(Engine::SQLite), backend_(detail::openSqlite(file))
{}

Connection::Connection(const Target &target)
    : engine_(target.engine),
      backend_(target.engine == Engine::SQLite ? detail::openSqlite(target.location) : detail::openPostgres(target))
{}

Connection::~Connection() = default;

void Connection::exec(const char *sql)
{
    backend_->exec(engine_ == Engine::PostgreSQL ? translateSchema(sql) : std::string(sql));
}

Statement Connection::prepare(const std::string &sql) { return Statement(backend_->prepare(sql)); }

std::int64_t Connection::lastInsertId() const { return backend_->lastInsertId(); }

int Connection::changes() const { return backend_->changes(); }

bool Connection::healthy() const { return backend_->healthy(); }

Transaction::Transaction(Connection &c) : c_(c) { c_.backend_->begin(); }

Transaction::~Transaction()
{
    if (!done_) {
        try {
            c_.backend_->exec("ROLLBACK");
        } catch (...) {}
    }
}

void Transaction::commit()
{
    c_.backend_->exec("COMMIT");
    done_ = true;
}

} // namespace presentia::server::sql
