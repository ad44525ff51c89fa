#pragma once

#include "console/console.h"
#include "mail/notices.h"
#include "screenshots.h"
#include "signin_limit.h"
#include "store.h"
#include "timeutil.h"
#include "write_batch.h"
#include "http_front.h"
#include "router.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace presentia::server {

inline constexpr size_t kDefaultBatchPosts = 1024;
// How long /api/health waits for the database's answer.
inline constexpr std::chrono::milliseconds kHealthDeadline{2000};

struct ServiceOptions {
    std::filesystem::path dataDir;
    // "sqlite:PATH" or "postgresql://..."; empty: the SQLite file in the data folder.
    std::string database;
    std::string host = "127.0.0.1";
    int port = 8443; // 0 picks a free port
    // Empty: the local CA and loopback certificate of the data folder are made and used.
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
    size_t maxScreenshotBytes = 16 * 1024 * 1024;
    size_t maxFilesPerUpload = 10;
    size_t maxRequestBytes = 48 * 1024 * 1024;
    // Requests handled at once (the connections themselves are bounded by `transport`).
    size_t threads = 16;
    Clock clock = systemNow;
    bool logRequests = false;
    // Sizes, deadlines and connection caps of the HTTPS front. Its worker count is `threads`; an
    // upload budget of 0 means four whole requests.
    TransportLimits transport{.maxBufferedBodyBytes = 0};
    // Per employee.
    size_t maxScreenshotsPerHour = 120;
    std::int64_t maxScreenshotBytesPerDay = 256LL * 1024 * 1024;
    size_t maxLeavesPerDay = 20;
    SignInLimits signIn;
    // The office console on a listener of its own (same certificate); unset: none. Its address
    // is `host` unless `consoleHost` is given.
    std::optional<int> consolePort;
    std::string consoleHost;
    console::ConsoleOptions console;
    // Group commit of status posts and screen events: how long a batch gathers, and at most how
    // many posts (0: kDefaultBatchPosts; a waiting post holds no worker). A window of 0 writes
    // whatever is waiting as soon as the batch's thread is free.
    std::chrono::microseconds batchWindow{2000};
    size_t batchMaxPosts = 0;
    // A session unused for this long ends: its token answers 401 "Unauthenticated.". 0: never.
    std::chrono::milliseconds sessionIdleLimit = kDefaultSessionIdleLimit;
    // A record left open closes by itself this long after its day's scheduled end (autoClose()).
    std::chrono::minutes autoCloseMargin = kDefaultAutoCloseMargin;
    // Notices by e-mail; none without an SMTP server.
    mail::MailSettings mail;
};

std::filesystem::path databasePath(const std::filesystem::path &dataDir);
// Creates the data folder (owner and group only) and gives the database path in it.
std::filesystem::path prepareDataDir(const std::filesystem::path &dataDir);
// The database a service or command uses: `database` when given, else the data folder's file.
sql::Target databaseTarget(const std::string &database, const std::filesystem::path &dataDir);

// The attendance service ("/api/...") and the tracking service ("/api/app/...") on one
// HTTPS port. Every answer is JSON.
class Service {
public:
    explicit Service(ServiceOptions options);
    ~Service();

    // Binds the listening socket; returns the port. Throws when it cannot.
    int bind();
    // Serves until stop() is called.
    void run();
    void stop();
    // Reads the certificate and key files again (the data folder's own are renewed first when
    // due); new handshakes present them, open connections go on. Throws, keeping the old pair,
    // when the files cannot be used.
    void reloadCertificate();

    Store &store() { return store_; }
    // The routes without the network: the fuzzing harness hands them requests in memory.
    const Router &routing() const { return router_; }
    // One raw request to its raw answer, through the same checks as over the network.
    std::string serveInMemory(std::string_view request) const;
    HttpsFront::Counters counters() const { return front_->counters(); }
    const WriteBatcher &batcher() const { return *batcher_; }
    // The console's bound port; 0 without a console.
    int consolePort() const { return consolePort_; }
    console::Console *console() { return console_.get(); }
    // Null without mail.
    mail::Mailer *mailer() { return mailer_.get(); }
    size_t openConnections() const { return front_->openConnections(); }
    // The cap in force once bound: the option's, or what memory and the file limit hold.
    size_t maxConnections() const { return front_->maxConnections(); }

private:
    using Action = std::function<nlohmann::json(const Request &)>;
    // Open routes read small forms only; the others check the token before reading a body.
    void get(const char *path, Action action);
    void post(const char *path, Action action);
    void getSignedIn(const char *path, Action action);
    void postSignedIn(const char *path, Action action, size_t maxBody = 0, bool upload = false);
    // A small form whose answer comes later, from the write batch; the route's action looks the
    // session up itself, through the batch.
    void postSignedInDeferred(const char *path, Router::Deferred action);
    void routes();
    // One per area, each in its own file.
    void releaseRoutes();
    void attendanceRoutes();
    void leaveRoutes();
    void trackingRoutes();

    std::int64_t authenticate(const Request &req);
    std::int64_t authenticate(const std::string *authorization);
    // The bearer token, and the hash it is stored as; both throw the 401 answer when the header
    // holds none.
    static std::string_view bearerToken(const std::string *authorization);
    static std::string sessionHash(const std::string *authorization);

    ServiceOptions options_;
    Store store_;
    ScreenshotFiles files_;
    SignInLimiter signInLimiter_;
    // Before the fronts and the console, so it outlives what queues through it.
    std::unique_ptr<mail::Mailer> mailer_;
    Router router_;
    // Goes after the front's workers and before the store.
    std::unique_ptr<WriteBatcher> batcher_;
    std::shared_ptr<CertificateSource> certificate_;
    std::unique_ptr<HttpsFront> front_;
    std::unique_ptr<console::Console> console_;
    std::unique_ptr<HttpsFront> consoleFront_;
    int consolePort_ = 0;
};

} // namespace presentia::server
