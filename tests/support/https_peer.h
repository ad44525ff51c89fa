#pragma once
// A scriptable HTTPS service on loopback for tests: answers are scripted per method and
// path, every request is recorded (method, path, headers, body, multipart fields and
// files). Its certificate chains to the test CA (testCertificates()), which a test makes
// the client trust through the caFile setting (see useTestCa()).
#include "Support/json.h"

#include <QAbstractHttpServer>
#include <QSslServer>
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>

class QTcpSocket;

struct RecordedPart {
    QString name;
    QByteArray value;
    QString fileName; // null for text fields
    QByteArray contentType;
    bool isFile() const { return !fileName.isNull(); }
};

struct RecordedRequest {
    QByteArray method; // "GET", "POST", ...
    QString path;      // "/api/officeIn"
    QUrlQuery query;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QList<RecordedPart> parts; // parsed when the body is multipart/form-data

    // Case-insensitive; null when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // Names of all parts, text and file, in the order sent.
    QStringList partNames() const;
    // "name=value" of the text fields, in the order sent.
    QStringList fields() const;
    // The value of the first text field with this name; null when absent.
    QByteArray field(const QString &name) const;
    QList<RecordedPart> files() const;
};

struct Scripted {
    enum class Kind { answer, stall, drop, partial, trickle };
    Kind kind = Kind::answer;
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::shared_ptr<Scripted> later; // for hold(): the answer answerStalled() sends
    qsizetype firstBytes = 0;        // for partial()
    int pieces = 0;                  // for trickle()
    int pieceEveryMs = 0;

    static Scripted json(int status, const Json &body);
    static Scripted json(int status, const QByteArray &body);
    static Scripted text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain");
    // Reads the request and never answers, until releaseStalled() or the peer goes.
    static Scripted stall();
    // Like stall(), but answerStalled() sends `answer` on it.
    static Scripted hold(Scripted answer);
    // Closes the connection without answering.
    static Scripted drop();
    // Sends the status line, the headers and the first `bytes` of the body of `answer`, then
    // nothing more; counts as stalled (releaseStalled() closes it).
    static Scripted partial(Scripted answer, qsizetype bytes);
    // Sends `answer` with its body cut in `pieces` pieces, one every `everyMs` milliseconds.
    static Scripted trickle(Scripted answer, int pieces, int everyMs);
};

class HttpsPeer : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<Scripted(const RecordedRequest &)>;

    // Listens on 127.0.0.1 on a free port.
    explicit HttpsPeer(QObject *parent = nullptr);
    ~HttpsPeer() override;

    quint16 port() const { return _port; }
    // "https://127.0.0.1:<port>"
    QString baseUrl() const;
    std::string url(const QString &path) const;

    // The standing answer for every request of this method and path (replacing scriptWith's).
    void script(const QByteArray &method, const QString &path, Scripted answer);
    // Answers used once each, in order, before the standing one.
    void scriptOnce(const QByteArray &method, const QString &path, Scripted answer);
    // An answer computed from the request.
    void scriptWith(const QByteArray &method, const QString &path, Handler handler);
    // Unscripted requests get 404 {"msg": "no script for ..."}.

    QList<RecordedRequest> requests() const { return _requests; }
    QList<RecordedRequest> requestsTo(const QString &path) const;
    int count(const QString &path) const { return static_cast<int>(requestsTo(path).size()); }
    int count() const { return static_cast<int>(_requests.size()); }
    RecordedRequest last() const { return _requests.isEmpty() ? RecordedRequest{} : _requests.constLast(); }
    void clearRequests() { _requests.clear(); }
    // Connections (each with its TLS handshake) that carried at least one request.
    int connectionCount() const { return _connections; }

    int stalledCount() const;
    // Closes every stalled connection; the client sees the connection end without an answer.
    void releaseStalled();
    // Sends the held answers of hold() requests (in arrival order); plain stalls are closed.
    void answerStalled();

signals:
    void requestArrived();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    using Key = std::pair<QByteArray, QString>;
    Scripted answerFor(const RecordedRequest &request);

    quint16 _port = 0;
    int _connections = 0;
    QList<RecordedRequest> _requests;
    std::map<Key, std::deque<Scripted>> _once;
    std::map<Key, Handler> _handlers;
    std::map<Key, Scripted> _standing;
    QList<std::pair<QPointer<QTcpSocket>, std::shared_ptr<Scripted>>> _stalled;
};

// An HTTPS service that takes in what it is sent slowly: `chunk` bytes every `everyMs`
// milliseconds, with a small socket buffer so that the sender feels it. Once a request's
// whole body is in, it answers 200 {"ok": true}.
class SlowReadingPeer : public QObject {
    Q_OBJECT
public:
    SlowReadingPeer(qsizetype chunk, int everyMs, QObject *parent = nullptr);
    ~SlowReadingPeer() override;

    std::string url(const QString &path) const;
    // Bytes of requests (head and body) read so far.
    qsizetype received() const { return _received; }
    int answered() const { return _answered; }

private:
    void serve(QTcpSocket *socket);

    QSslServer _server;
    qsizetype _chunk;
    int _everyMs;
    qsizetype _received = 0;
    int _answered = 0;
};

// A base address where nothing listens: connecting is refused.
QString refusedBaseUrl();

// Makes the client trust the test CA: sets the caFile setting, keeping the other settings.
void useTestCa();

// Settings pointing both services at the peer and trusting the test CA.
void pointServicesAt(const HttpsPeer &peer);
