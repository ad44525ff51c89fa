#pragma once

// The service's database access on either engine: an embedded SQLite file or a PostgreSQL server
// through libpq. Store code writes one SQL text for both (see translate() for the few rules).

#include "unavailable.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace presentia::server::sql {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database cannot be reached or went away: nothing of the current transaction was kept.
// Not an Error: what answers requests knows it as the service's own Unavailable, not as SQL.
class Unavailable : public server::Unavailable {
public:
    using server::Unavailable::Unavailable;
};

// A serialisation failure or deadlock between concurrent transactions: running it again is safe.
class Retry : public Error {
public:
    using Error::Error;
};

// A unique or exclusion constraint refused the row.
class Conflict : public Error {
public:
    using Error::Error;
};

enum class Engine { SQLite, PostgreSQL };

// Where the database lives: "sqlite:PATH" (or a bare path) or "postgresql://..." / "postgres://...".
struct Target {
    Engine engine = Engine::SQLite;
    std::string location; // the file path, or the libpq connection string as given
};

// Throws Error on an unknown scheme.
Target parseTarget(const std::string &text);
// The target without a password, fit for a log line or an error.
std::string describe(const Target &target);

// One step of a component's schema, in the SQLite spelling of DDL (see Connection::exec).
struct Migration {
    int version = 0;
    std::string sql;
};

namespace detail {

class Cursor {
public:
    virtual ~Cursor() = default;
    virtual void bindInteger(int index, std::int64_t value) = 0;
    virtual void bindReal(int index, double value) = 0;
    virtual void bindText(int index, std::string_view value) = 0;
    virtual void bindNull(int index) = 0;
    virtual bool step() = 0;
    virtual void reset() = 0;
    virtual int columns() const = 0;
    virtual std::string columnName(int column) const = 0;
    virtual bool isNull(int column) const = 0;
    virtual bool isReal(int column) const = 0;
    virtual std::int64_t integer(int column) const = 0;
    virtual double real(int column) const = 0;
    virtual std::string text(int column) const = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual void exec(const std::string &sql) = 0;
    virtual Cursor &prepare(const std::string &sql) = 0;
    virtual std::int64_t lastInsertId() const = 0;
    virtual int changes() const = 0;
    virtual void begin() = 0;
    virtual bool healthy() const = 0;
};

std::unique_ptr<Backend> openSqlite(const std::filesystem::path &file);
std::unique_ptr<Backend> openPostgres(const Target &target);

} // namespace detail

// Placeholders `?` become `$1, $2, ...` and `?N` becomes `$N` for PostgreSQL; text inside quotes
// is left alone. On SQLite a trailing row lock (" FOR UPDATE", " FOR NO KEY UPDATE", " FOR SHARE",
// " FOR KEY SHARE") is dropped.
std::string translate(const std::string &sql, Engine engine);
// DDL in SQLite spelling to PostgreSQL: INTEGER -> BIGINT, REAL -> DOUBLE PRECISION, BLOB -> BYTEA,
// "INTEGER PRIMARY KEY" -> a BIGINT identity key, WITHOUT ROWID dropped.
std::string translateSchema(const std::string &sql);

// A prepared statement borrowed from the connection's cache; it is reset when it goes away.
// Values are always bound, never spliced into the SQL text.
class Statement {
public:
    explicit Statement(detail::Cursor &cursor) : cursor_(&cursor) {}
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    Statement &bind(int index, std::int64_t value);
    Statement &bind(int index, int value) { return bind(index, std::int64_t(value)); }
    Statement &bind(int index, double value);
    Statement &bind(int index, std::string_view value);
    Statement &bind(int index, const std::string &value) { return bind(index, std::string_view(value)); }
    Statement &bind(int index, const char *value) { return bind(index, std::string_view(value)); }
    Statement &bindNull(int index);
    Statement &bind(int index, const std::optional<std::string> &value);
    Statement &bind(int index, const std::optional<std::int64_t> &value);

    // True while a row is available.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    int columns() const;
    std::string columnName(int column) const;
    bool isNull(int column) const;
    // True when the value is a floating-point number (not an integer or text).
    bool isReal(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;

private:
    detail::Cursor *cursor_;
};

class Connection {
public:
    // An SQLite file.
    explicit Connection(const std::filesystem::path &file);
    explicit Connection(const Target &target);
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection();

    Engine engine() const { return engine_; }
    // Runs one or more statements without parameters; on PostgreSQL the text goes through
    // translateSchema() first, so schema steps are written once.
    void exec(const char *sql);
    void exec(const std::string &sql) { exec(sql.c_str()); }
    Statement prepare(const std::string &sql);
    // SQLite only: use INSERT ... RETURNING id on both engines.
    std::int64_t lastInsertId() const;
    // Rows changed by the last statement run.
    int changes() const;
    // False once the connection to the server was lost; such a connection is dropped.
    bool healthy() const;

private:
    friend class Transaction;
    Engine engine_;
    std::unique_ptr<detail::Backend> backend_;
};

// Whether the database answers a trivial query within a deadline, whatever state the server is
// in: on PostgreSQL over a connection of its own (kept for the next call, dropped when it
// fails), never one that requests wait for. SQLite is in the process: it always answers.
class HealthProbe {
public:
    explicit HealthProbe(Target target);
    ~HealthProbe();
    HealthProbe(const HealthProbe &) = delete;
    HealthProbe &operator=(const HealthProbe &) = delete;
    bool answers(std::chrono::milliseconds deadline);

private:
    struct State;
    Target target_;
    std::unique_ptr<State> state_;
};

// BEGIN IMMEDIATE on SQLite, BEGIN (read committed) on PostgreSQL; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Connection &c);
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction();
    void commit();

private:
    Connection &c_;
    bool done_ = false;
};

} // namespace presentia::server::sql
