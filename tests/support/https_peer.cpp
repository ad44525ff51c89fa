#include "support/https_peer.h"
#include "support/test_certificates.h"

#include "Support/settings.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace {

// These spellings are half of the key under which answers are scripted, so a script must use the
// same upper-case names.
QByteArray methodName(QHttpServerRequest::Method m)
{
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    case QHttpServerRequest::Method::Options:
        return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    default:
        return "UNKNOWN";
    }
}

// The value of a header parameter such as boundary=... or name="...".
QByteArray parameter(const QByteArray &header, const QByteArray &key)
{
    // In form-data; name="file[]" the first piece has no equals sign and is skipped, and the
    // second gives file[] without its quotes. Only the first equals sign splits a piece, so a
    // boundary may contain more of them. The key must be passed in lower case.
    for (QByteArray piece : header.split(';')) {
        piece = piece.trimmed();
        const qsizetype eq = piece.indexOf('=');
        if (eq < 0 || piece.left(eq).trimmed().toLower() != key)
            continue;
        QByteArray value = piece.mid(eq + 1).trimmed();
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// Tells a parameter that is present but empty, such as filename="", from one that is absent; the
// value from parameter() is empty in both cases.
bool hasParameter(const QByteArray &header, const QByteArray &key)
{
    for (const QByteArray &piece : header.split(';')) {
        const QByteArray p = piece.trimmed();
        const qsizetype eq = p.indexOf('=');
        if (eq >= 0 && p.left(eq).trimmed().toLower() == key)
            return true;
    }
    return false;
}

// Walks from delimiter to delimiter and cuts out the headers and value between them. A body that
// breaks off inside a part yields the parts completed before it, without an error.
QList<RecordedPart> parseMultipart(const QByteArray &body, const QByteArray &boundary)
{
    QList<RecordedPart> parts;
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes straight after the delimiter mark the end of the whole body.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF after the delimiter
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", pos);
        if (headersEnd < 0)
            break;
        // The line break before a delimiter belongs to the delimiter, so it is searched for
        // together with it and stays out of the value. With headersEnd at 100 and next at 150, the
        // value is the 46 bytes from 104 on.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headersEnd + 4);
        if (next < 0)
            break;
        RecordedPart part;
        for (const QByteArray &line : body.mid(pos, headersEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            const qsizetype colon = l.indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = l.left(colon).trimmed().toLower();
            const QByteArray value = l.mid(colon + 1).trimmed();
            if (name == "content-disposition") {
                part.name = QString::fromUtf8(parameter(value, "name"));
                // The file name is set only when the header has one, even an empty one.
                if (hasParameter(value, "filename"))
                    part.fileName = QString::fromUtf8(parameter(value, "filename"));
            } else if (name == "content-type") {
                part.contentType = value;
            }
        }
        part.value = body.mid(headersEnd + 4, next - headersEnd - 4);
        parts.append(part);
        // Skips the line break, so that pos is again at the start of a delimiter, as the top of
        // the loop expects.
        pos = next + 2;
    }
    return parts;
}

// The status line and headers of an answer, written by hand for the answers that go out
// after the server's responder is gone or in pieces.
QByteArray rawHead(const Scripted &answer)
{
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(answer.status) + " Held\r\n";
    if (!answer.contentType.isEmpty())
        raw += "Content-Type: " + answer.contentType + "\r\n";
    for (const auto &[k, v] : answer.headers)
        raw += k + ": " + v + "\r\n";
    // Announces the full body size even when the caller sends only part of the body, which keeps
    // the client waiting for the rest.
    return raw + "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
}

} // namespace

// Names match in any case, and the first of several equal headers wins. An absent header gives a
// null array; use hasHeader to test for presence.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &[k, v] : headers) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList RecordedRequest::partNames() const
{
    QStringList names;
    for (const RecordedPart &p : parts)
        names << p.name;
    return names;
}

// Lists the parts that are not files as name=value in the order sent, duplicates included, so a
// test can compare a whole form at once.
QStringList RecordedRequest::fields() const
{
    QStringList out;
    for (const RecordedPart &p : parts) {
        if (!p.isFile())
            out << p.name + QLatin1Char('=') + QString::fromUtf8(p.value);
    }
    return out;
}

// A field sent empty gives an empty array that is not null, while a missing one gives a null
// array, so isNull() tells them apart. Only the first field of that name is returned.
QByteArray RecordedRequest::field(const QString &name) const
{
    for (const RecordedPart &p : parts) {
        if (!p.isFile() && p.name == name)
            return p.value.isNull() ? QByteArray("") : p.value;
    }
    return {};
}

QList<RecordedPart> RecordedRequest::files() const
{
    QList<RecordedPart> out;
    for (const RecordedPart &p : parts) {
        if (p.isFile())
            out << p;
    }
    return out;
}

Scripted Scripted::json(int status, const Json &body) { return json(status, QByteArray::fromStdString(body.dump())); }

Scripted Scripted::json(int status, const QByteArray &body)
{
    Scripted s;
    s.status = status;
    s.body = body;
    return s;
}

Scripted Scripted::text(int status, const QByteArray &body, const QByteArray &contentType)
{
    Scripted s;
    s.status = status;
    s.body = body;
    s.contentType = contentType;
    return s;
}

// Leaves later unset, so answerStalled closes the connection instead of writing anything.
Scripted Scripted::stall()
{
    Scripted s;
    s.kind = Kind::stall;
    return s;
}

// Has the same kind as stall, but carries the answer that answerStalled will write. It sits behind
// a pointer because a Scripted cannot contain another by value.
Scripted Scripted::hold(Scripted answer)
{
    Scripted s;
    s.kind = Kind::stall;
    s.later = std::make_shared<Scripted>(std::move(answer));
    return s;
}

Scripted Scripted::drop()
{
    Scripted s;
    s.kind = Kind::drop;
    return s;
}

Scripted Scripted::partial(Scripted answer, qsizetype bytes)
{
    answer.kind = Kind::partial;
    answer.firstBytes = bytes;
    return answer;
}

Scripted Scripted::trickle(Scripted answer, int pieces, int everyMs)
{
    answer.kind = Kind::trickle;
    // At least one piece, since handleRequest divides by this number.
    answer.pieces = std::max(1, pieces);
    answer.pieceEveryMs = everyMs;
    return answer;
}

HttpsPeer::HttpsPeer(QObject *parent) : QAbstractHttpServer(parent)
{
    const TestCertificates &certs = testCertificates();
    // TLS must be set up before listen, because it applies to the server being opened. Port 0 lets
    // the system choose a free port, and a returned 0 means failure.
    sslSetup(QSslCertificate(certs.serverCertificatePem, QSsl::Pem), QSslKey(certs.serverKeyPem, QSsl::Ec, QSsl::Pem));
    _port = listen(QHostAddress::LocalHost, 0);
    if (_port == 0)
        throw std::runtime_error("the test peer could not listen on loopback");
}

HttpsPeer::~HttpsPeer() = default;

QString HttpsPeer::baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(_port); }

std::string HttpsPeer::url(const QString &path) const { return (baseUrl() + path).toStdString(); }

void HttpsPeer::script(const QByteArray &method, const QString &path, Scripted answer)
{
    // The standing answer replaces a computed one.
    _handlers.erase({method, path});
    _standing[{method, path}] = std::move(answer);
}

void HttpsPeer::scriptOnce(const QByteArray &method, const QString &path, Scripted answer)
{
    _once[{method, path}].push_back(std::move(answer));
}

void HttpsPeer::scriptWith(const QByteArray &method, const QString &path, Handler handler)
{
    _handlers[{method, path}] = std::move(handler);
}

// Matches the path alone, whatever the method; the query is recorded separately and plays no part.
QList<RecordedRequest> HttpsPeer::requestsTo(const QString &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &r : _requests) {
        if (r.path == path)
            out << r;
    }
    return out;
}

// Entries stay in the list after a client has gone, so only sockets that still exist and are
// connected count.
int HttpsPeer::stalledCount() const
{
    int n = 0;
    for (const auto &[s, later] : _stalled) {
        if (s && s->state() == QAbstractSocket::ConnectedState)
            ++n;
    }
    return n;
}

// Closes the held connections without an answer, including those that hold() gave one.
void HttpsPeer::releaseStalled()
{
    for (const auto &[s, later] : std::as_const(_stalled)) {
        if (s)
            s->disconnectFromHost();
    }
    _stalled.clear();
}

void HttpsPeer::answerStalled()
{
    // The list is emptied before anything is written, so a held request is answered at most once.
    const auto stalled = std::exchange(_stalled, {});
    for (const auto &[s, later] : stalled) {
        if (!s)
            continue;
        if (!later) {
            s->disconnectFromHost();
            continue;
        }
        // Written by hand: the server's responder only exists while the request is handled.
        s->write(rawHead(*later) + later->body);
    }
}

// One-time answers go first, then a handler, then the standing answer. With a standing 200 and one
// queued 503, the first request gets 503 and the following ones 200.
Scripted HttpsPeer::answerFor(const RecordedRequest &request)
{
    const Key key{request.method, request.path};
    // A used-up queue stays in the map, so finding the key is not enough.
    if (auto it = _once.find(key); it != _once.end() && !it->second.empty()) {
        Scripted s = std::move(it->second.front());
        it->second.pop_front();
        return s;
    }
    if (auto it = _handlers.find(key); it != _handlers.end())
        return it->second(request);
    if (auto it = _standing.find(key); it != _standing.end())
        return it->second;
    // The 404 names the method and path, so a forgotten script is easy to spot in a failing test.
    return Scripted::json(
        404, Json{{"msg", "no script for " + request.method.toStdString() + " " + request.path.toStdString()}});
}

bool HttpsPeer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    if (!socket->property("presentiaPeerSeen").toBool()) {
        socket->setProperty("presentiaPeerSeen", true);
        ++_connections;
    }
    RecordedRequest r;
    r.method = methodName(request.method());
    r.path = request.url().path();
    r.query = request.query();
    r.headers = request.headers();
    r.body = request.body();
    const QByteArray contentType = r.header("Content-Type");
    if (contentType.trimmed().toLower().startsWith("multipart/form-data"))
        r.parts = parseMultipart(r.body, parameter(contentType, "boundary"));
    _requests.append(r);

    const Scripted answer = answerFor(r);
    switch (answer.kind) {
    case Scripted::Kind::stall:
        _stalled.append({QPointer<QTcpSocket>(socket), answer.later});
        break;
    case Scripted::Kind::partial:
        socket->write(rawHead(answer) + answer.body.left(answer.firstBytes));
        _stalled.append({QPointer<QTcpSocket>(socket), nullptr});
        break;
    case Scripted::Kind::trickle: {
        socket->write(rawHead(answer));
        const qsizetype piece = (answer.body.size() + answer.pieces - 1) / answer.pieces;
        auto *pacer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(pacer, &QTimer::timeout, socket, [pacer, socket, sent, piece, body = answer.body] {
            socket->write(body.mid(*sent, piece));
            *sent += piece;
            if (*sent >= body.size()) {
                pacer->stop();
                pacer->deleteLater();
            }
        });
        pacer->start(answer.pieceEveryMs);
        break;
    }
    case Scripted::Kind::drop:
        // Later, so that the server has finished with the socket for this request.
        QTimer::singleShot(0, socket, [s = QPointer<QTcpSocket>(socket)] {
            if (s)
                s->abort();
        });
        break;
    case Scripted::Kind::answer: {
        QHttpServerResponder responder = makeResponder(request, socket);
        responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(answer.status));
        if (!answer.contentType.isEmpty())
            responder.writeHeader("Content-Type", answer.contentType);
        for (const auto &[k, v] : answer.headers)
            responder.writeHeader(k, v);
        responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
        responder.writeBody(answer.body);
        break;
    }
    }
    emit requestArrived();
    return true;
}

void HttpsPeer::missingHandler(const QHttpServerRequest &, QTcpSocket *)
{
    // handleRequest answers everything.
}

SlowReadingPeer::SlowReadingPeer(qsizetype chunk, int everyMs, QObject *parent)
    : QObject(parent), _chunk(chunk), _everyMs(everyMs)
{
    const TestCertificates &certs = testCertificates();
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certs.serverCertificatePem, QSsl::Pem));
    config.setPrivateKey(QSslKey(certs.serverKeyPem, QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server.setSslConfiguration(config);
    if (!_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the slow test peer could not listen on loopback");
    connect(&_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // Several connections may be waiting when the signal comes, so the queue is emptied.
        while (QTcpSocket *s = _server.nextPendingConnection())
            serve(s);
    });
}

SlowReadingPeer::~SlowReadingPeer() = default;

std::string SlowReadingPeer::url(const QString &path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path).toStdString();
}

void SlowReadingPeer::serve(QTcpSocket *socket)
{
    socket->setParent(this);
    // With this buffer full, Qt stops reading from the system, and TCP flow control then slows the
    // sender. The smaller system buffer set next makes that happen sooner.
    socket->setReadBufferSize(_chunk);
    socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant::fromValue(_chunk));
    auto buffer = std::make_shared<QByteArray>();
    auto *pace = new QTimer(socket);
    connect(pace, &QTimer::timeout, socket, [this, socket, buffer] {
        // At most one chunk per tick sets the pace: with chunks of 4096 bytes every 10 ms, an
        // upload of 1 MiB takes at least 256 ticks, about 2.6 seconds.
        const QByteArray piece = socket->read(_chunk);
        _received += piece.size();
        buffer->append(piece);
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // A request without Content-Length counts as having no body.
        qsizetype length = 0;
        for (const QByteArray &line : buffer->left(headEnd).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        if (buffer->size() < headEnd + 4 + length)
            return;
        // Removes just the finished request, so bytes of a following one on the same connection
        // are kept for later ticks.
        buffer->remove(0, headEnd + 4 + length);
        const QByteArray body = "{\"ok\":true}";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        ++_answered;
    });
    pace->start(_everyMs);
}

// Takes a free port from the system and closes it again, so a connection there is refused as long
// as no other program opens that port.
QString refusedBaseUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("https://127.0.0.1:%1").arg(port);
}

void useTestCa()
{
    AppSettings s = appSettings();
    s.caFile = testCertificates().caFile;
    setAppSettings(s);
}

void pointServicesAt(const HttpsPeer &peer)
{
    // Starts from a copy of the current settings, so values not set here stay as they were. Both
    // services share one peer, and only the paths tell their requests apart.
    AppSettings s = appSettings();
    s.attendanceServiceBaseUrl = peer.baseUrl();
    s.trackingServiceBaseUrl = peer.baseUrl();
    s.caFile = testCertificates().caFile;
    setAppSettings(s);
}
