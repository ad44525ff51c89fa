#include "service.h"

#include "crypto.h"
#include "forms.h"
#include "log.h"
#include "records.h"
#include "releases.h"
#include "route_support.h"
#include "tls.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace presentia::server {

using nlohmann::json;

std::filesystem::path databasePath(const std::filesystem::path &dataDir) { return dataDir / "presentia.db"; }

// A folder that already exists keeps the permissions it has.
std::filesystem::path prepareDataDir(const std::filesystem::path &dataDir)
{
    // Screenshots are private: a folder made here is closed to other users.
    if (std::filesystem::create_directories(dataDir))
        std::filesystem::permissions(dataDir,
                                     std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                         | std::filesystem::perms::group_exec,
                                     std::filesystem::perm_options::replace);
    return databasePath(dataDir);
}

sql::Target databaseTarget(const std::string &database, const std::filesystem::path &dataDir)
{
    if (database.empty())
        return {sql::Engine::SQLite, databasePath(dataDir).string()};
    return sql::parseTarget(database);
}

namespace {

// Answered requests one line each; refusals at most once per client and minute, so a failing
// database or a client stuck in a loop cannot bury the log.
HttpsFront::RequestLog requestLog(std::string prefix)
{
    return [prefix = std::move(prefix)](const std::string &method, const std::string &path, int status,
                                        const std::string &client) {
        const auto line = prefix + printable(method) + " " + printable(path) + " " + std::to_string(status);
        if (status < 400)
            return logLine(line);
        logForClient(client, line + " from " + client, status >= 500 ? LogLevel::Error : LogLevel::Info);
    };
}

} // namespace

Service::Service(ServiceOptions options)
    : options_(std::move(options)),
      // Connections are a shared resource of the database server: a process holds at most 16,
      // and a worker waits for a free one.
      store_((prepareDataDir(options_.dataDir), databaseTarget(options_.database, options_.dataDir)),
             std::min<size_t>(options_.threads, 16)),
      files_(options_.dataDir), signInLimiter_(options_.signIn)
{
    store_.setSessionIdleLimit(options_.sessionIdleLimit);
    store_.setAutoCloseMargin(options_.autoCloseMargin);
    const auto recovered = files_.recover(store_);
    if (recovered.finished || recovered.dropped)
        logLine("start-up: finished " + std::to_string(recovered.finished) + " recorded screenshot(s), dropped "
                + std::to_string(recovered.dropped) + " unrecorded upload(s)");

    if (options_.mail.enabled()) {
        mailer_ = std::make_unique<mail::Mailer>(store_, options_.mail, options_.clock);
        mailer_->start();
    }

    auto cert = options_.certFile;
    auto key = options_.keyFile;
    if (cert.empty() || key.empty()) {
        const auto tls = ensureTls(options_.dataDir);
        cert = tls.serverCert;
        key = tls.serverKey;
    }
    auto limits = options_.transport;
    limits.workers = options_.threads;
    limits.clock = options_.clock;
    if (limits.maxBufferedBodyBytes == 0)
        limits.maxBufferedBodyBytes = 4 * options_.maxRequestBytes;
    batcher_ = std::make_unique<WriteBatcher>(
        store_, WriteBatcher::Limits{.window = options_.batchWindow,
                                     .maxPosts = options_.batchMaxPosts ? options_.batchMaxPosts : kDefaultBatchPosts,
                                     .clock = options_.clock});
    router_.setAuthenticate([this](const std::string *authorization) { return authenticate(authorization); });
    routes();
    certificate_ = std::make_shared<CertificateSource>(cert, key);
    front_ = std::make_unique<HttpsFront>(cert, key, limits, router_);
    front_->useCertificate(certificate_);
    if (options_.logRequests)
        front_->setRequestLog(requestLog(""));
    if (options_.consolePort) {
        console_ = std::make_unique<console::Console>(store_, options_.dataDir, options_.clock, options_.console);
        console_->setMailer(mailer_.get());
        auto consoleLimits = options_.console.transport;
        consoleLimits.clock = options_.clock;
        consoleFront_ = std::make_unique<HttpsFront>(cert, key, consoleLimits, console_->router());
        consoleFront_->useCertificate(certificate_);
        consoleFront_->setCommonHeaders(console::consoleHeaders());
        if (options_.logRequests)
            consoleFront_->setRequestLog(requestLog("console "));
    }
}

Service::~Service() = default;

int Service::bind()
{
    options_.port = front_->listenOn(options_.host, options_.port);
    if (consoleFront_)
        consolePort_ = consoleFront_->listenOn(options_.consoleHost.empty() ? options_.host : options_.consoleHost,
                                               *options_.consolePort);
    return options_.port;
}

// The main front runs on the calling thread and the console on a second one, which ends whenever
// the main front does.
void Service::run()
{
    if (!consoleFront_)
        return front_->serve();
    std::thread console([this] { consoleFront_->serve(); });
    // Destroying a thread that is still joinable terminates the program, so the console is halted
    // and joined before the exception travels on.
    try {
        front_->serve();
    } catch (...) {
        consoleFront_->halt();
        console.join();
        throw;
    }
    consoleFront_->halt();
    console.join();
}

void Service::stop()
{
    if (mailer_)
        mailer_->stop();
    front_->halt();
    if (consoleFront_)
        consoleFront_->halt();
}

void Service::reloadCertificate()
{
    if (options_.certFile.empty() || options_.keyFile.empty())
        ensureTls(options_.dataDir);
    certificate_->reload();
}

// Answers through the same router without a socket. It uses the transport limits as configured,
// not the copy the constructor adjusted.
std::string Service::serveInMemory(std::string_view request) const
{
    auto limits = options_.transport;
    return presentia::server::serveInMemory(router_, limits, request);
}

std::int64_t Service::authenticate(const Request &req)
{
    // The admission already looked the token up before the body was read.
    if (req.signedInUser != 0)
        return req.signedInUser;
    return authenticate(req.header("Authorization"));
}

// The result is a view into the header's string and is valid only as long as that string. The
// scheme is matched exactly, including case and the single space; a missing header, another scheme
// and a malformed token all give the same 401.
std::string_view Service::bearerToken(const std::string *header)
{
    static const std::string prefix = "Bearer ";
    if (!header || header->compare(0, prefix.size(), prefix) != 0)
        throw HttpError(401, kUnauthenticated);
    const auto token = std::string_view(*header).substr(prefix.size());
    if (!looksLikeToken(token))
        throw HttpError(401, kUnauthenticated);
    return token;
}

// Sessions are looked up by the token's SHA-256, so the store is asked with the hash and not the
// token itself.
std::string Service::sessionHash(const std::string *header) { return sha256Hex(bearerToken(header)); }

std::int64_t Service::authenticate(const std::string *header)
{
    const auto user = store_.userForToken(sessionHash(header), options_.clock());
    if (!user)
        throw HttpError(401, kUnauthenticated);
    return *user;
}

namespace {

// A normal return is a 200 answer, so an action reports any other outcome by throwing.
Router::Action jsonAction(std::function<json(const Request &)> action)
{
    return [action = std::move(action)](const Request &req) { return jsonAnswer(200, action(req)); };
}

} // namespace

void Service::getSignedIn(const char *path, Action action)
{
    router_.add("GET", path, {.signedIn = true, .action = jsonAction(std::move(action))});
}

void Service::postSignedIn(const char *path, Action action, size_t maxBody, bool upload)
{
    router_.add("POST", path,
                {.signedIn = true,
                 .maxBody = maxBody ? maxBody : kSignedInFormBytes,
                 .upload = upload,
                 .action = jsonAction(std::move(action))});
}

void Service::postSignedInDeferred(const char *path, Router::Deferred action)
{
    // The write batch looks the session up, in its own transaction; before the body only the
    // token's form is checked. Neither waits for the store, so both run on the network thread.
    auto tokenForm = [](const Request &head) {
        Admission a;
        try {
            bearerToken(head.header("Authorization"));
        } catch (const HttpError &e) {
            a.status = e.status();
        }
        return a;
    };
    router_.add("POST", path,
                {.maxBody = kSignedInFormBytes,
                 .precheck = std::move(tokenForm),
                 .deferred = std::move(action),
                 .quick = true});
}

void Service::get(const char *path, Action action)
{
    router_.add("GET", path, {.action = jsonAction(std::move(action))});
}

void Service::post(const char *path, Action action)
{
    router_.add("POST", path, {.maxBody = kOpenFormBytes, .action = jsonAction(std::move(action))});
}

void Service::routes()
{
    releaseRoutes();
    attendanceRoutes();
    leaveRoutes();
    trackingRoutes();
}

} // namespace presentia::server
