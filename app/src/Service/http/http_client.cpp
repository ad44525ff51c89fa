#include "Service/http/http_client.h"
#include "Support/logging.h"
#include "Support/settings.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoreApplication>
#include <QFile>
#include <QHttpMultiPart>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSslCertificate>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QThreadStorage>
#include <QUrlQuery>
#include <algorithm>
#include <atomic>
#include <cstring>

namespace http {
namespace {

// Owns a reply until the request ends; the manager may have taken it down already.
class ReplyGuard {
public:
    ReplyGuard() = default;
    ReplyGuard(const ReplyGuard &) = delete;
    ReplyGuard &operator=(const ReplyGuard &) = delete;
    ~ReplyGuard()
    {
        // Deleted later, not at once, because the request may be ending inside one of the reply's
        // own signals.
        if (_reply)
            _reply->deleteLater();
    }
    void reset(QNetworkReply *reply) { _reply = reply; }
    QNetworkReply *get() const { return _reply.data(); }
    QNetworkReply *operator->() const { return _reply.data(); }

private:
    // Turns null by itself when the reply is destroyed elsewhere, which is what send() tests after
    // its wait.
    QPointer<QNetworkReply> _reply;
};

// Quotes, backslashes and line breaks would let a name break out of its header line.
QByteArray headerSafe(const std::string &text)
{
    QByteArray out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (const char c : text) {
        if (c != '"' && c != '\\' && c != '\r' && c != '\n')
            out += c;
    }
    return out;
}

QHttpMultiPart *buildMultipart(const FormData &form, const RequestOptions &options)
{
    // Until release() the unique_ptr owns the body and, through it, the opened files, so the throw
    // below leaks nothing. The caller must then take ownership of the raw pointer.
    auto multipart = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    for (const FormPart &p : form.parts()) {
        QHttpPart part;
        QByteArray disposition = "form-data; name=\"" + headerSafe(p.name) + "\"";
        if (!p.isFile) {
            part.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
            part.setBody(QByteArray::fromStdString(p.value));
            multipart->append(part);
            continue;
        }
        // The part only refers to the device and does not own it. As a child of the multipart the
        // file stays open for as long as the body can still be sent.
        auto file = new QFile(p.filePath, multipart.get());
        if (!file->open(QIODevice::ReadOnly)) {
            // Thrown before anything is sent, so an unreadable file never leads to half a form at
            // the service.
            throw HttpError(HttpError::Type::badRequest, options, std::nullopt,
                            "Cannot read the file " + p.fileName + ": " + file->errorString().toStdString());
        }
        disposition += "; filename=\"" + headerSafe(p.fileName) + "\"";
        part.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
        // Decided by the file name's extension alone; the content is not looked at.
        const QString mime = QMimeDatabase().mimeTypeForFile(p.filePath, QMimeDatabase::MatchExtension).name();
        part.setHeader(QNetworkRequest::ContentTypeHeader, mime.toLatin1());
        part.setBodyDevice(file);
        multipart->append(part);
    }
    return multipart.release();
}

// A body the transport can read once only. Qt sends a request again on its own when the
// connection ends before the answer; for a request that records something the service may
// have recorded it already, so the second sending is refused (the reply fails instead).
class OneShotBody : public QIODevice {
public:
    OneShotBody(QByteArray bytes, QObject *parent) : QIODevice(parent), _bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return _bytes.size() - _at + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return _at >= _bytes.size(); }
    // Nothing taken yet: the request has not left, so starting again is harmless.
    bool reset() override { return _at == 0; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, _bytes.size() - _at);
        if (n <= 0)
            return _at >= _bytes.size() ? -1 : 0;
        std::memcpy(data, _bytes.constData() + _at, static_cast<size_t>(n));
        _at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray _bytes;
    qint64 _at = 0;
};

// The multipart/form-data body of text fields, whole, with its boundary.
std::pair<QByteArray, QByteArray> textFormBody(const FormData &form)
{
    const QByteArray boundary = "----presentia" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                                + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    QByteArray body;
    for (const FormPart &p : form.parts()) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + headerSafe(p.name) + "\"\r\n\r\n";
        body += QByteArray::fromStdString(p.value) + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return {body, "multipart/form-data; boundary=" + boundary};
}

bool hasFiles(const FormData &form)
{
    return std::any_of(form.parts().begin(), form.parts().end(), [](const FormPart &p) { return p.isFile; });
}

Json decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    // "Application/JSON; charset=utf-8" becomes "application/json". split() gives one empty
    // element for a missing header, so constFirst() always has something to return.
    const QByteArray mime = contentType.split(';').constFirst().trimmed().toLower();
    if (mime == "application/json" || mime.endsWith("+json")) {
        // The last argument turns exceptions off; a syntax error gives a discarded value instead,
        // which is tested next.
        Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
        if (!parsed.is_discarded())
            return parsed;
        // Labelled JSON but not JSON: hand it over as text and let the reader decide.
    }
    // Invalid UTF-8 is replaced so that the text can always be logged and stored.
    return Json(QString::fromUtf8(body).toStdString());
}

// Qt turns many statuses into errors of its own (404, 418, 503, ...); those still carry a
// complete answer. Only failures below HTTP mean that there is no answer to hand over.
bool isTransportFailure(QNetworkReply::NetworkError e)
{
    if (e == QNetworkReply::NoError)
        return false;
    // These tests rely on the numeric order of Qt's error values: connection errors come first,
    // then proxy errors, then content errors.
    if (e < QNetworkReply::ProxyConnectionRefusedError) // connection, TLS, redirects
        return true;
    if (e < QNetworkReply::ContentAccessDenied) // proxy errors, but 407 is an answer
        return e != QNetworkReply::ProxyAuthenticationRequiredError;
    // What is left over counts as an answer, such as the error that Qt reports for a 404.
    return e == QNetworkReply::ProtocolUnknownError || e == QNetworkReply::ProtocolFailure;
}

// Read again at each restart of a stall timer, so a change also reaches requests that are already
// running.
std::chrono::milliseconds g_stallLimit = HttpClient::kStallLimit;

// What ended a request early, set by the request's own watchers before they abort it.
struct Interruption {
    bool stalled = false;
    bool tooLarge = false;
    // Keeps the refused address, because the error text depends on its scheme and names its
    // origin.
    std::optional<QUrl> refusedRedirect;
};

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // A missing port counts as 443, so a host without a port matches the same host with ":443" but
    // not with ":8443".
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(443) == b.port(443);
}

bool carriesAuthorization(const RequestOptions &options)
{
    for (const auto &[name, value] : options.headers) {
        // Header names are case-insensitive in HTTP, so "AUTHORIZATION" must count too. fetch()
        // has merged the client's headers by now, so a token set on the client is seen as well.
        if (QByteArray::fromStdString(name).compare("authorization", Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::string secondsText(std::chrono::milliseconds d)
{
    // 1000 ms gives "1 second" and 1500 ms gives "1.5 seconds".
    const QString n = QString::number(static_cast<double>(d.count()) / 1000.0);
    return (n + (n == QLatin1String("1") ? QStringLiteral(" second") : QStringLiteral(" seconds"))).toStdString();
}

std::string originText(const QUrl &url)
{
    // Path, query, fragment and user info are cut away, so nothing that a redirect carries in them
    // gets into an error message.
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString()
        .toStdString();
}

} // namespace

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() = default;

QNetworkAccessManager &HttpClient::manager()
{
    // Qt's advice: one manager per thread, living as long as the thread, so that no reply
    // outlives its manager. The main thread's is never deleted: deleting it with the application
    // object would delete the replies of requests still waiting at exit without finishing them,
    // and their coroutines would never end.
    const QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        static QNetworkAccessManager *const main = new QNetworkAccessManager;
        return *main;
    }
    static QThreadStorage<QNetworkAccessManager *> managers;
    if (!managers.hasLocalData())
        managers.setLocalData(new QNetworkAccessManager);
    return *managers.localData();
}

QSslConfiguration HttpClient::sslConfiguration()
{
    static QString madeFor;
    static bool made = false;
    static QSslConfiguration config;
    const QString caFile = appSettings().caFile;
    if (made && madeFor == caFile)
        return config;
    config = QSslConfiguration::defaultConfiguration();
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!caFile.isEmpty()) {
        const auto extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (extra.isEmpty())
            qCWarning(lcNet).noquote() << "The CA file" << caFile
                                       << "holds no certificate; only the system's CAs are trusted";
        auto cas = config.caCertificates();
        for (const auto &cert : extra) {
            if (!cas.contains(cert))
                cas.append(cert);
        }
        config.setCaCertificates(cas);
    }
    // Kept-alive connections keep the trust they were opened with.
    if (made)
        manager().clearConnectionCache();
    madeFor = caFile;
    made = true;
    return config;
}

std::chrono::milliseconds HttpClient::stallLimit() { return g_stallLimit; }

void HttpClient::setStallLimitForTesting(std::chrono::milliseconds limit)
{
    // Zero or a negative value brings back the default, so a test can undo its change without
    // knowing the number.
    g_stallLimit = limit.count() > 0 ? limit : kStallLimit;
}

QCoro::Task<Response> HttpClient::get(std::string url) { return get(std::move(url), RequestOptions{}); }

QCoro::Task<Response> HttpClient::get(std::string url, RequestOptions options)
{
    // Overwrites whatever method the caller's options held; the same goes for the url.
    options.method = "GET";
    options.url = std::move(url);
    return fetch(std::move(options));
}

QCoro::Task<Response> HttpClient::post(std::string url) { return post(std::move(url), std::nullopt, RequestOptions{}); }

QCoro::Task<Response> HttpClient::post(std::string url, FormData form)
{
    return post(std::move(url), std::optional<FormData>(std::move(form)), RequestOptions{});
}

QCoro::Task<Response> HttpClient::post(std::string url, std::optional<FormData> form, RequestOptions options)
{
    options.method = "POST";
    options.url = std::move(url);
    // Without a form the POST goes out with no body.
    options.form = std::move(form);
    return fetch(std::move(options));
}

QCoro::Task<Response> HttpClient::download(std::string url, QString savePath)
{
    RequestOptions options;
    options.method = "GET";
    options.url = std::move(url);
    // A successful answer then lies in the file and the response's data is left unset.
    options.savePath = std::move(savePath);
    return fetch(std::move(options));
}

namespace {
std::atomic<int> g_requestsInFlight{0}; // clients may live on other threads

// Counts a request from its start to its end, whichever way it ends.
struct InFlight {
    InFlight() { ++g_requestsInFlight; }
    ~InFlight() { --g_requestsInFlight; }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;
};
} // namespace

int HttpClient::requestsInFlight() { return g_requestsInFlight; }

QCoro::Task<Response> HttpClient::fetch(RequestOptions options)
{
    // Lives in the coroutine's frame, so the count includes the interceptors' work and drops on
    // return and on throw alike.
    const InFlight counted;
    // try_emplace() keeps an entry that is already there, so a header given with the request wins
    // over the client's own.
    for (const auto &[name, value] : _headers)
        options.headers.try_emplace(name, value);
    // A step may change the options; the chain itself is fixed when the request starts.
    const auto chain = options.interceptors;

    for (const auto &step : chain) {
        // A resolve here answers without any traffic and skips the remaining steps and
        // onResponse(). A reject throws straight to the caller, without passing onError(). A step
        // that resolves must carry a response and one that rejects an error, since both are
        // dereferenced unchecked.
        InterceptorStep s = step->onRequest(options);
        if (s.kind == InterceptorStep::Kind::resolve)
            co_return std::move(*s.response);
        if (s.kind == InterceptorStep::Kind::reject)
            throw std::move(*s.error);
    }

    std::optional<Response> answer;
    std::optional<HttpError> failure;
    try {
        // Only an HttpError is kept for the steps below; any other exception goes straight to the
        // caller.
        answer = co_await send(options);
    } catch (HttpError &e) {
        failure = std::move(e);
    }

    if (failure) {
        // The steps run in the same order as for the request. The first one that resolves turns
        // the failure into a normal answer, which onResponse() does not see; if none decides, the
        // failure itself is thrown.
        for (const auto &step : chain) {
            InterceptorStep s = step->onError(*failure);
            if (s.kind == InterceptorStep::Kind::resolve)
                co_return std::move(*s.response);
            if (s.kind == InterceptorStep::Kind::reject)
                throw std::move(*s.error);
        }
        throw std::move(*failure);
    }

    // Only 2xx answers get here, since send() throws for every other status and those go through
    // onError().
    for (const auto &step : chain) {
        InterceptorStep s = step->onResponse(*answer);
        if (s.kind == InterceptorStep::Kind::resolve)
            co_return std::move(*s.response);
        if (s.kind == InterceptorStep::Kind::reject)
            throw std::move(*s.error);
    }
    co_return std::move(*answer);
}

namespace {

// What a request needs before it starts: the address checked and the request built.
struct Prepared {
    QUrl url;
    QNetworkRequest request;
    bool authorized = false;
    std::unique_ptr<QSaveFile> target;
};

Prepared prepare(const RequestOptions &options)
{
    Prepared p;
    p.url = QUrl(QString::fromStdString(options.url), QUrl::StrictMode);
    if (!p.url.isValid() || p.url.host().isEmpty()) {
        throw HttpError(HttpError::Type::badRequest, options, std::nullopt,
                        "Not a valid service address: " + options.url);
    }
    // The token and everything else travel encrypted or not at all.
    if (p.url.scheme() != QLatin1String("https")) {
        throw HttpError(HttpError::Type::badRequest, options, std::nullopt,
                        "Only secure (https) service addresses are used, not: " + options.url);
    }
    if (!options.queryParameters.empty()) {
        QUrlQuery query;
        for (const auto &[name, value] : options.queryParameters)
            query.addQueryItem(QString::fromStdString(name), QString::fromStdString(value));
        p.url.setQuery(query);
    }

    p.request = QNetworkRequest(p.url);
    for (const auto &[name, value] : options.headers)
        p.request.setRawHeader(headerSafe(name), QByteArray::fromStdString(value).replace('\r', "").replace('\n', ""));
    p.request.setSslConfiguration(HttpClient::sslConfiguration());
    p.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    p.authorized = carriesAuthorization(options);

    if (!options.savePath.isEmpty()) {
        p.target = std::make_unique<QSaveFile>(options.savePath);
        if (!p.target->open(QIODevice::WriteOnly)) {
            throw HttpError(HttpError::Type::badRequest, options, std::nullopt,
                            "Cannot write " + options.savePath.toStdString() + ": "
                                + p.target->errorString().toStdString());
        }
    }
    return p;
}

QNetworkReply *start(QNetworkRequest &request, const RequestOptions &options)
{
    const QByteArray verb = QByteArray::fromStdString(options.method).toUpper();
    QNetworkAccessManager &nam = HttpClient::manager();
    if (options.form && options.sendOnce && !hasFiles(*options.form)) {
        auto [bytes, contentType] = textFormBody(*options.form);
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
        // Read straight from the body, so that a second sending has to ask it again.
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto *body = new OneShotBody(std::move(bytes), nullptr);
        QNetworkReply *reply = nam.sendCustomRequest(request, verb, body);
        body->setParent(reply);
        return reply;
    }
    if (options.form) {
        QHttpMultiPart *multipart = buildMultipart(*options.form, options);
        QNetworkReply *reply = nam.sendCustomRequest(request, verb, multipart);
        multipart->setParent(reply);
        return reply;
    }
    return verb == "GET" ? nam.get(request) : nam.sendCustomRequest(request, verb);
}

// Sets the watchers that end a request early (too large, a refused redirect, a stall) and
// returns the stall timer, which is the reply's own.
QTimer *watch(QNetworkReply *reply, const RequestOptions &options, const Prepared &p,
              const std::shared_ptr<Interruption> &interruption)
{
    if (QSaveFile *f = p.target.get()) {
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, f] {
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 2)
                f->write(reply->readAll());
        });
        if (options.onReceiveProgress)
            QObject::connect(reply, &QNetworkReply::downloadProgress, reply, options.onReceiveProgress);
    }

    if (options.maxBodyBytes) {
        // Judged on what the answer announces and on what arrives, before it is all taken in.
        const auto over = [reply, interruption, limit = *options.maxBodyBytes](qint64 bytes) {
            if (interruption->tooLarge || bytes <= limit)
                return;
            interruption->tooLarge = true;
            reply->abort();
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, over] {
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (announced.isValid())
                over(announced.toLongLong());
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                         [over](qint64 received, qint64 total) { over(std::max(received, total)); });
    }
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, interruption, origin = p.url, authorized = p.authorized](const QUrl &to) {
                         const QUrl next = reply->url().resolved(to);
                         if (next.scheme() == QLatin1String("https") && (!authorized || sameOrigin(next, origin))) {
                             Q_EMIT reply->redirectAllowed();
                             return;
                         }
                         interruption->refusedRedirect = next;
                         reply->abort();
                     });

    // Restarted by every sign of bytes moving; firing means nothing moved for the whole limit.
    auto *stall = new QTimer(reply);
    stall->setSingleShot(true);
    stall->setTimerType(Qt::PreciseTimer); // the limit is a promised minimum, not a rough one
    QObject::connect(stall, &QTimer::timeout, reply, [reply, interruption] {
        interruption->stalled = true;
        reply->abort();
    });
    const auto moved = [stall] { stall->start(g_stallLimit); };
    QObject::connect(reply, &QNetworkReply::uploadProgress, stall, moved);
    QObject::connect(reply, &QNetworkReply::downloadProgress, stall, moved);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, stall, moved);
    QObject::connect(reply, &QNetworkReply::readyRead, stall, moved);
    QObject::connect(reply, &QNetworkReply::encrypted, stall, moved);
    QObject::connect(reply, &QNetworkReply::redirected, stall, moved);
    stall->start(g_stallLimit);
    return stall;
}

// Why a finished reply is not an answer, if it is not one: checked before anything is read.
std::optional<HttpError> interrupted(QNetworkReply *reply, const RequestOptions &options,
                                     const Interruption &interruption)
{
    if (interruption.stalled)
        return HttpError(HttpError::Type::connectionError, options, std::nullopt,
                         "The service stopped responding: nothing arrived for " + secondsText(g_stallLimit) + ".");
    if (interruption.tooLarge)
        return HttpError(HttpError::Type::badResponse, options, std::nullopt,
                         "The answer is larger than " + std::to_string(*options.maxBodyBytes)
                             + " bytes; it was not taken.");
    if (interruption.refusedRedirect) {
        const QUrl &to = *interruption.refusedRedirect;
        return HttpError(HttpError::Type::connectionError, options, std::nullopt,
                         to.scheme() == QLatin1String("https")
                             ? "The service sent the request on to another server (" + originText(to)
                                   + "); it was not followed."
                             : "The service sent the request on to an insecure address (" + originText(to)
                                   + "); it was not followed.");
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(reply->error()))
        return HttpError(HttpError::Type::connectionError, options, std::nullopt,
                         "Could not reach the service: " + reply->errorString().toStdString());
    return std::nullopt;
}

// The answer of a reply that ended with a status: a 2xx is the response, anything else throws.
Response read(QNetworkReply *reply, RequestOptions options, QSaveFile *target)
{
    Response response;
    response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.statusMessage = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers[name.toLower().toStdString()].push_back(value.toStdString());
    const bool success = *response.statusCode >= 200 && *response.statusCode < 300;

    if (target && success) {
        target->write(reply->readAll());
        if (!target->commit()) {
            throw HttpError(HttpError::Type::badRequest, options, std::nullopt,
                            "Cannot write " + options.savePath.toStdString() + ": "
                                + target->errorString().toStdString());
        }
    } else {
        if (target)
            target->cancelWriting();
        response.data = decodeBody(reply->readAll(), reply->rawHeader("Content-Type"));
    }
    response.request = std::move(options);

    if (!success) {
        std::string message = "The service answered with status " + std::to_string(*response.statusCode);
        if (!response.statusMessage.empty())
            message += " (" + response.statusMessage + ")";
        message += ".";
        RequestOptions request = response.request;
        throw HttpError(HttpError::Type::badResponse, std::move(request), std::move(response), std::move(message));
    }
    return response;
}

} // namespace

QCoro::Task<Response> HttpClient::send(RequestOptions options)
{
    Prepared prepared = prepare(options);
    ReplyGuard reply;
    reply.reset(start(prepared.request, options));
    const auto interruption = std::make_shared<Interruption>();
    QTimer *stall = watch(reply.get(), options, prepared, interruption);

    co_await reply.get();
    if (!reply.get()) {
        if (prepared.target)
            prepared.target->cancelWriting();
        throw HttpError(HttpError::Type::connectionError, options, std::nullopt, "The request was cancelled.");
    }
    stall->stop();
    if (std::optional<HttpError> failure = interrupted(reply.get(), options, *interruption)) {
        if (prepared.target)
            prepared.target->cancelWriting();
        throw std::move(*failure);
    }
    co_return read(reply.get(), std::move(options), prepared.target.get());
}
} // namespace http
