#pragma once

#include "screenshots.h"
#include "store.h"
#include "timeutil.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class Server;
class SSLServer;
struct Request;
} // namespace httplib

namespace presentia::server {

struct ServiceOptions {
    std::filesystem::path dataDir;
    std::string host = "127.0.0.1";
    int port = 8443; // 0 picks a free port
    // Empty: the local CA and loopback certificate of the data folder are made and used.
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
    size_t maxScreenshotBytes = 16 * 1024 * 1024;
    size_t maxFilesPerUpload = 10;
    size_t maxRequestBytes = 48 * 1024 * 1024;
    size_t threads = 64;
    Clock clock = systemNow;
    bool logRequests = false;
};

std::filesystem::path databasePath(const std::filesystem::path &dataDir);
// Creates the data folder (owner and group only) and gives the database path in it.
std::filesystem::path prepareDataDir(const std::filesystem::path &dataDir);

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

    Store &store() { return store_; }
    // The routes without the network: the fuzzing harness hands it requests in memory.
    httplib::Server &routing();

private:
    using Action = std::function<nlohmann::json(const httplib::Request &)>;
    void get(const char *path, Action action);
    void post(const char *path, Action action);
    void routes();

    std::int64_t authenticate(const httplib::Request &req);

    ServiceOptions options_;
    Store store_;
    ScreenshotFiles files_;
    std::unique_ptr<httplib::SSLServer> server_;
};

} // namespace presentia::server
