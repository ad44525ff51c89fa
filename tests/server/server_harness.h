#pragma once

#include "service.h"
#include "store.h"
#include "tls.h"

#include <openssl/ssl.h>

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace presentia::server::testing {

using Fields = QList<QPair<QString, QString>>;

struct FilePart {
    QString fileName = QStringLiteral("shot.png");
    QByteArray content;
    QByteArray contentType = "image/png";
    QString field = QStringLiteral("file[]");
};

struct Reply {
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QString transportError;
    nlohmann::json json; // the parsed body; discarded when it is not JSON
    bool jsonBody = false;

    std::string msg() const;     // "msg" of a refusal, or "" when missing
    std::string message() const; // "message" of a 401, or ""
};

// A small PNG-signed payload: the service decides by the first bytes.
QByteArray pngBytes(int size = 256, char fill = 'p');
QByteArray jpegBytes(int size = 256);
// Every file below a folder, sub-folders included.
QStringList filesBelow(const QString &dir);

// The real Qt network stack, trusting only the test CA, one request at a time.
class HttpsClient {
public:
    explicit HttpsClient(const QString &caFile);

    Reply post(const QUrl &url, const Fields &fields, const QString &token = {}, const QList<FilePart> &files = {});
    Reply postEmpty(const QUrl &url, const QString &token = {});
    Reply get(const QUrl &url, const QString &token = {});
    Reply raw(const QByteArray &method, const QUrl &url, const QByteArray &body,
              const QList<QPair<QByteArray, QByteArray>> &headers);

private:
    Reply wait(class QNetworkReply *reply);

    QNetworkAccessManager nam_;
    QSslConfiguration ssl_;
};

// One TLS connection driven by hand, for what a well-behaved HTTP stack never sends: requests
// in pieces, trickled bytes, bytes after a request, a source address of choice (any 127.x).
class RawTls {
public:
    // With `resume`, the handshake offers that earlier session.
    RawTls(int port, const QString &caFile, const char *sourceAddress = "127.0.0.1", SSL_SESSION *resume = nullptr);
    ~RawTls();
    RawTls(const RawTls &) = delete;
    RawTls &operator=(const RawTls &) = delete;

    // The handshake completed.
    bool connected() const { return ssl_ != nullptr; }
    // Whether the handshake resumed the offered session.
    bool resumed() const { return ssl_ && SSL_session_reused(ssl_); }
    // A copy of the session to offer next time (owned by the caller): the connection's own is
    // marked spent when it ends without a goodbye.
    SSL_SESSION *session() const
    {
        return ssl_ && SSL_get0_session(ssl_) ? SSL_SESSION_dup(SSL_get0_session(ssl_)) : nullptr;
    }
    // False once the service has closed or reset the connection.
    bool send(const QByteArray &bytes);
    // Something (an answer or the end) arrived within `ms`.
    bool readable(int ms);

    struct Answer {
        int status = 0; // 0: none came
        QByteArray head;
        QByteArray body;
        nlohmann::json json() const { return nlohmann::json::parse(body.toStdString(), nullptr, false); }
    };
    // The next answer, framed by its Content-Length.
    Answer answer(int ms = 5000);
    // The service ends the connection within `ms`, with nothing more sent; `rest` gets what came.
    bool closedWithin(int ms, QByteArray *rest = nullptr);
    // The service ended the connection with TLS's close_notify rather than just closing.
    bool saidGoodbye() const { return ssl_ && (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0; }

private:
    int fill(int ms); // >0 bytes added to buffer_, 0 end, -1 timeout

    int fd_ = -1;
    struct ssl_ctx_st *ctx_ = nullptr;
    struct ssl_st *ssl_ = nullptr;
    QByteArray buffer_;
};

// The service in this process on a free loopback port, over HTTPS, on a fresh data folder,
// with a clock the test sets.
class ServerHarness {
public:
    // A CA and certificate shared by every harness of the process.
    static const TlsFiles &sharedTls();

    explicit ServerHarness(std::function<void(ServiceOptions &)> adjust = {});
    ~ServerHarness();

    QUrl url(const QString &path) const;
    int port() const { return port_; }
    std::unique_ptr<RawTls> raw(const char *sourceAddress = "127.0.0.1") const;
    HttpsClient &client() { return *client_; }
    Store &store() { return service_->store(); }
    Service &service() { return *service_; }
    QString dataDir() const { return dir_.path(); }

    void setNow(TimePoint t) { nowMs_ = toMillis(t); }
    // "2024-05-02T09:10" in company-local time (UTC+5).
    void setCompanyNow(const char *localDateTime);
    TimePoint now() const { return fromMillis(nowMs_); }

    struct Account {
        std::int64_t id = 0;
        std::string uniqueId;
        QString token;
    };
    // An employee added to the store, signed in over HTTPS from `laptop` unless it is empty.
    Account addEmployee(const Employee &e = {}, const std::string &laptop = "laptop-1");
    QString signIn(const std::string &uniqueId, const std::string &laptop);

    Reply post(const QString &path, const Fields &fields, const QString &token = {}, const QList<FilePart> &files = {})
    {
        return client_->post(url(path), fields, token, files);
    }
    Reply get(const QString &path, const QString &token = {}) { return client_->get(url(path), token); }

private:
    QTemporaryDir dir_;
    std::atomic<std::int64_t> nowMs_;
    std::unique_ptr<Service> service_;
    std::thread thread_;
    int port_ = 0;
    std::unique_ptr<HttpsClient> client_;
    int employees_ = 0;
};

// The sign-in limiter's clock, moved by the test.
class LimiterClock {
public:
    std::function<std::chrono::steady_clock::time_point()> source() const
    {
        return [ms = ms_] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms->load())); };
    }
    void advance(std::chrono::milliseconds d) { *ms_ += d.count(); }

private:
    std::shared_ptr<std::atomic<long long>> ms_ = std::make_shared<std::atomic<long long>>(3600 * 1000);
};

// The highest resident memory of a process so far (VmHWM), in kB; -1 when it cannot be read.
qint64 peakResidentKb(qint64 pid);

// Strict shape checks of what the desktop client decodes.
bool isUtcInstant(const nlohmann::json &value);
TimePoint parseUtcInstant(const std::string &text);

} // namespace presentia::server::testing
