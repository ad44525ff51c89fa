#pragma once
#include "Service/http/http_error.h"
#include "Service/http/interceptor.h"
#include "Service/http/http_types.h"

#include <QCoro/QCoroTask>
#include <QSslConfiguration>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;

namespace http {

// A small HTTP client over QNetworkAccessManager. No base address (every request names
// its full address, https only), 2xx is success and anything else an HttpError that
// keeps the answer. Answers labelled JSON arrive decoded, others as text. Requests may
// overlap; each takes a copy of the default headers when it starts.
// There is no limit on how long a request takes, only on how long nothing moves: a
// request that sends and receives no byte for kStallLimit fails as a transport failure.
// Redirects stay on https, and a request carrying Authorization follows none that leaves
// its origin (scheme, host, port): the token is for the service it was sent to.
// Every client of a thread sends through that thread's one QNetworkAccessManager, which
// outlives them all: connections are kept alive between requests and clients, and a request
// still running when its client goes ends safely on its own.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // The default headers; they stay on the client for all its later requests.
    std::map<std::string, std::string> &headers() { return _headers; }
    const std::map<std::string, std::string> &headers() const { return _headers; }

    // No default arguments on purpose: GCC 12 destroys a default argument's temporary
    // twice when the call stands in a co_await expression. The shorter overloads build
    // the missing parts inside themselves instead.
    QCoro::Task<Response> get(std::string url);
    QCoro::Task<Response> get(std::string url, RequestOptions options);
    // A POST without a form sends no body.
    QCoro::Task<Response> post(std::string url);
    QCoro::Task<Response> post(std::string url, FormData form);
    QCoro::Task<Response> post(std::string url, std::optional<FormData> form, RequestOptions options);
    // GETs into savePath; the file is written only when the whole body has arrived.
    QCoro::Task<Response> download(std::string url, QString savePath);
    // Runs the request's interceptors around the transfer; method and url come from options.
    QCoro::Task<Response> fetch(RequestOptions options);

    // Certificates are always validated: against the system's CAs plus those of the
    // caFile setting.
    static QSslConfiguration sslConfiguration();

    // Requests of every client of the process that have started and not yet ended (their
    // interceptors included), so that whoever tears a session down can wait for them.
    static int requestsInFlight();

    static constexpr std::chrono::milliseconds kStallLimit{std::chrono::seconds(60)};
    // The limit in force: kStallLimit unless a test shortened it. Zero restores kStallLimit.
    static std::chrono::milliseconds stallLimit();
    static void setStallLimitForTesting(std::chrono::milliseconds limit);

    // The manager every client of the calling thread sends through.
    static QNetworkAccessManager &manager();

private:
    static QCoro::Task<Response> send(RequestOptions options);

    std::map<std::string, std::string> _headers;
};

} // namespace http
