#include "sql.h"

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

// The PostgreSQL engine: one libpq connection, statements prepared once per connection and run
// with text parameters, never with values pasted into the SQL.
namespace presentia::server::sql {

namespace {

constexpr unsigned kFloat4Oid = 700;
constexpr unsigned kFloat8Oid = 701;

std::string firstLine(const char *message)
{
    std::string s = message ? message : "";
    if (const auto nl = s.find('\n'); nl != std::string::npos)
        s.resize(nl);
    return s;
}

[[noreturn]] void failResult(PGconn *conn, PGresult *res, const char *what)
{
    const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    const std::string code = state ? state : "";
    const std::string message = std::string(what) + ": "
                                + firstLine(res ? PQresultErrorMessage(res) : PQerrorMessage(conn));
    if (res)
        PQclear(res);
    // Besides a lost or refused connection: a lock or statement that waited past its timeout
    // (work held up elsewhere), a transaction ended for idling, and a full disk or memory. None
    // kept anything of the transaction.
    if (PQstatus(conn) != CONNECTION_OK || code.rfind("08", 0) == 0 || code.rfind("57P", 0) == 0 || code == "53300"
        || code == "55P03" || code == "57014" || code == "25P03" || code == "53100" || code == "53200")
        throw Unavailable("the database is unavailable (" + message + ")");
    if (code == "40001" || code == "40P01")
        throw Retry(message);
    if (code == "23505" || code == "23P01")
        throw Conflict(message);
    throw Error(message);
}

class PgCursor final : public detail::Cursor {
public:
    PgCursor(PGconn *conn, std::string name, int params, int &changes)
        : conn_(conn), name_(std::move(name)), values_(size_t(params)), nulls_(size_t(params), true), changes_(changes)
    {}
    ~PgCursor() override { clear(); }

    void bindInteger(int index, std::int64_t value) override { set(index, std::to_string(value)); }
    void bindReal(int index, double value) override
    {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.17g", value);
        set(index, buffer);
    }
    void bindText(int index, std::string_view value) override
    {
        // Text parameters end at the first NUL byte: refuse instead of storing a cut value.
        if (value.find('\0') != std::string_view::npos)
            throw Error("bind: text with a NUL byte");
        set(index, std::string(value));
    }
    void bindNull(int index) override
    {
        check(index);
        nulls_[size_t(index - 1)] = true;
    }
    bool step() override
    {
        if (!res_) {
            std::vector<const char *> params(values_.size());
            for (size_t i = 0; i < values_.size(); ++i)
                params[i] = nulls_[i] ? nullptr : values_[i].c_str();
            PGresult *res = PQexecPrepared(conn_, name_.c_str(), int(params.size()), params.data(), nullptr, nullptr,
                                           0);
            const auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
            if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
                failResult(conn_, res, "step");
            res_ = res;
            row_ = -1;
            rows_ = PQntuples(res_);
            const char *affected = PQcmdTuples(res_);
            changes_ = affected && *affected ? std::atoi(affected) : 0;
        }
        if (row_ < rows_)
            ++row_;
        return row_ < rows_;
    }
    void reset() override
    {
        clear();
        std::fill(nulls_.begin(), nulls_.end(), true);
    }
    int columns() const override { return res_ ? PQnfields(res_) : 0; }
    std::string columnName(int column) const override
    {
        const char *name = res_ ? PQfname(res_, column) : nullptr;
        return name ? name : "";
    }
    bool isNull(int column) const override { return PQgetisnull(res_, row_, column) != 0; }
    bool isReal(int column) const override
    {
        const auto type = PQftype(res_, column);
        return type == kFloat4Oid || type == kFloat8Oid;
    }
    std::int64_t integer(int column) const override
    {
        const char *v = PQgetvalue(res_, row_, column);
        if (!v || !*v)
            return 0;
        if (v[0] == 't' && v[1] == 0)
            return 1;
        if (v[0] == 'f' && v[1] == 0)
            return 0;
        return std::strtoll(v, nullptr, 10);
    }
    double real(int column) const override
    {
        const char *v = PQgetvalue(res_, row_, column);
        return v ? std::strtod(v, nullptr) : 0;
    }
    std::string text(int column) const override
    {
        const char *v = PQgetvalue(res_, row_, column);
        return v ? std::string(v, size_t(PQgetlength(res_, row_, column))) : std::string();
    }

private:
    void check(int index) const
    {
        if (index < 1 || size_t(index) > values_.size())
            throw Error("bind: no parameter " + std::to_string(index));
    }
    void set(int index, std::string value)
    {
        check(index);
        values_[size_t(index - 1)] = std::move(value);
        nulls_[size_t(index - 1)] = false;
    }
    void clear()
    {
        if (res_)
            PQclear(res_);
        res_ = nullptr;
        row_ = -1;
        rows_ = 0;
    }

    PGconn *conn_;
    std::string name_;
    std::vector<std::string> values_;
    std::vector<bool> nulls_;
    int &changes_;
    PGresult *res_ = nullptr;
    int row_ = -1;
    int rows_ = 0;
};

void quiet(void *, const char *) {}

// Every session of the service is bounded, so that work stalled anywhere (another process held
// inside a transaction, a server that stopped answering, a network gone quiet) fails with 503
// instead of holding others: waits for a lock, single statements and idle transactions end, and
// a dead peer is noticed by keepalives. The connection URL's own parameters take precedence (a
// URL's `options` replaces these three settings as a whole).
constexpr const char
    *kSessionOptions = "-c lock_timeout=5s -c statement_timeout=15s -c idle_in_transaction_session_timeout=15s";

struct ConnectParams {
    std::vector<const char *> keys;
    std::vector<const char *> values;
};

ConnectParams connectParams(const std::string &location, const char *connectTimeout)
{
    ConnectParams p;
    p.keys = {"connect_timeout",
              "keepalives",
              "keepalives_idle",
              "keepalives_interval",
              "keepalives_count",
              "tcp_user_timeout",
              "options",
              "dbname",
              nullptr};
    p.values = {connectTimeout, "1", "10", "5", "3", "15000", kSessionOptions, location.c_str(), nullptr};
    return p;
}

class PgBackend final : public detail::Backend {
public:
    explicit PgBackend(const Target &target)
    {
        const auto params = connectParams(target.location, "5");
        conn_ = PQconnectdbParams(params.keys.data(), params.values.data(), 1);
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            // libpq's message names the host and the reason, never the password.
            const std::string reason = conn_ ? firstLine(PQerrorMessage(conn_)) : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw Unavailable("cannot connect to " + describe(target) + ": " + reason);
        }
        PQsetNoticeProcessor(conn_, quiet, nullptr);
        exec("SET client_min_messages = warning");
    }
    ~PgBackend() override
    {
        cache_.clear();
        PQfinish(conn_);
    }

    void exec(const std::string &sql) override
    {
        PGresult *res = PQexec(conn_, sql.c_str());
        const auto status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            failResult(conn_, res, "exec");
        PQclear(res);
    }
    detail::Cursor &prepare(const std::string &sql) override
    {
        auto it = cache_.find(sql);
        if (it == cache_.end()) {
            const auto name = "s" + std::to_string(cache_.size() + 1);
            const auto text = translate(sql, Engine::PostgreSQL);
            PGresult *res = PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr);
            if (!res || PQresultStatus(res) != PGRES_COMMAND_OK)
                failResult(conn_, res, "prepare");
            PQclear(res);
            res = PQdescribePrepared(conn_, name.c_str());
            if (!res || PQresultStatus(res) != PGRES_COMMAND_OK)
                failResult(conn_, res, "prepare");
            const int params = PQnparams(res);
            PQclear(res);
            it = cache_.emplace(sql, std::make_unique<PgCursor>(conn_, name, params, changes_)).first;
        }
        return *it->second;
    }
    std::int64_t lastInsertId() const override { throw Error("lastInsertId: use INSERT ... RETURNING id"); }
    int changes() const override { return changes_; }
    void begin() override { exec("BEGIN"); }
    bool healthy() const override { return PQstatus(conn_) == CONNECTION_OK; }

private:
    PGconn *conn_ = nullptr;
    int changes_ = 0;
    std::unordered_map<std::string, std::unique_ptr<PgCursor>> cache_;
};

} // namespace

namespace detail {

std::unique_ptr<Backend> openPostgres(const Target &target) { return std::make_unique<PgBackend>(target); }

} // namespace detail

struct HealthProbe::State {
    PGconn *conn = nullptr;
    ~State() { drop(); }
    void drop()
    {
        if (conn)
            PQfinish(conn);
        conn = nullptr;
    }
};

HealthProbe::HealthProbe(Target target) : target_(std::move(target)), state_(std::make_unique<State>()) {}
HealthProbe::~HealthProbe() = default;

bool HealthProbe::answers(std::chrono::milliseconds deadline)
{
    if (target_.engine != Engine::PostgreSQL)
        return true;
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + deadline;
    // Everything below waits at most until the deadline, however the server behaves.
    auto wait = [&](short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{PQsocket(state_->conn), events, 0};
        return ::poll(&p, 1, int(left)) > 0;
    };
    auto fail = [&] {
        state_->drop();
        return false;
    };
    if (state_->conn && PQstatus(state_->conn) != CONNECTION_OK)
        state_->drop();
    if (!state_->conn) {
        const auto params = connectParams(target_.location, "2");
        state_->conn = PQconnectStartParams(params.keys.data(), params.values.data(), 1);
        if (!state_->conn || PQstatus(state_->conn) == CONNECTION_BAD)
            return fail();
        PQsetNoticeProcessor(state_->conn, quiet, nullptr);
        for (auto polling = PGRES_POLLING_WRITING; polling != PGRES_POLLING_OK;) {
            if (polling == PGRES_POLLING_FAILED || !wait(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT))
                return fail();
            polling = PQconnectPoll(state_->conn);
        }
        if (PQsetnonblocking(state_->conn, 1) != 0)
            return fail();
    }
    if (PQsendQuery(state_->conn, "SELECT 1") != 1)
        return fail();
    for (int flushed; (flushed = PQflush(state_->conn)) != 0;)
        if (flushed < 0 || !wait(POLLOUT | POLLIN) || PQconsumeInput(state_->conn) != 1)
            return fail();
    while (PQisBusy(state_->conn))
        if (!wait(POLLIN) || PQconsumeInput(state_->conn) != 1)
            return fail();
    bool ok = false;
    while (PGresult *res = PQgetResult(state_->conn)) {
        ok = ok || PQresultStatus(res) == PGRES_TUPLES_OK;
        PQclear(res);
    }
    return ok ? true : fail();
}

} // namespace presentia::server::sql
