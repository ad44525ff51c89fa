#pragma once
#include "Service/http/http_error.h"
#include "Service/http/interceptor.h"
#include "Service/http/http_types.h"

#include <QCoro/QCoroTask>
#include <QSslConfiguration>

#include <map>
#include <memory>
#include <optional>
#include <string>

class QNetworkAccessManager;

namespace http {

// A small HTTP client over QNetworkAccessManager. No base address (every request names
// its full address), no time limit, 2xx is success and anything else an HttpError that
// keeps the answer. Answers labelled JSON arrive decoded, others as text. Requests may
// overlap; each takes a copy of the default headers when it starts.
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

private:
    QCoro::Task<Response> send(RequestOptions options);

    std::unique_ptr<QNetworkAccessManager> _manager;
    std::map<std::string, std::string> _headers;
};

} // namespace http
