#include "Service/http/http_client.h"
#include "Support/logging.h"
#include "Support/settings.h"

#include <QCoro/QCoroNetworkReply>
#include <QFile>
#include <QHttpMultiPart>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QSslCertificate>
#include <QUrl>
#include <QUrlQuery>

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
        if (_reply)
            _reply->deleteLater();
    }
    void reset(QNetworkReply *reply) { _reply = reply; }
    QNetworkReply *get() const { return _reply.data(); }
    QNetworkReply *operator->() const { return _reply.data(); }

private:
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
        auto file = new QFile(p.filePath, multipart.get());
        if (!file->open(QIODevice::ReadOnly)) {
            throw HttpError(HttpError::Type::badRequest, options, std::nullopt,
                            "Cannot read the file " + p.fileName + ": " + file->errorString().toStdString());
        }
        disposition += "; filename=\"" + headerSafe(p.fileName) + "\"";
        part.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
        const QString mime = QMimeDatabase().mimeTypeForFile(p.filePath, QMimeDatabase::MatchExtension).name();
        part.setHeader(QNetworkRequest::ContentTypeHeader, mime.toLatin1());
        part.setBodyDevice(file);
        multipart->append(part);
    }
    return multipart.release();
}

Json decodeBody(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray mime = contentType.split(';').constFirst().trimmed().toLower();
    if (mime == "application/json" || mime.endsWith("+json")) {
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
    if (e < QNetworkReply::ProxyConnectionRefusedError)  // connection, TLS, redirects
        return true;
    if (e < QNetworkReply::ContentAccessDenied)          // proxy errors, but 407 is an answer
        return e != QNetworkReply::ProxyAuthenticationRequiredError;
    return e == QNetworkReply::ProtocolUnknownError || e == QNetworkReply::ProtocolFailure;
}

} // namespace

HttpClient::HttpClient() : _manager(std::make_unique<QNetworkAccessManager>())
{
    _manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

HttpClient::~HttpClient() = default;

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
            qCWarning(lcNet).noquote() << "The CA file" << caFile << "holds no certificate; only the system's CAs are trusted";
        auto cas = config.caCertificates();
        for (const auto &cert : extra) {
            if (!cas.contains(cert))
                cas.append(cert);
        }
        config.setCaCertificates(cas);
    }
    madeFor = caFile;
    made = true;
    return config;
}

QCoro::Task<Response> HttpClient::get(std::string url)
{
    return get(std::move(url), RequestOptions{});
}

QCoro::Task<Response> HttpClient::get(std::string url, RequestOptions options)
{
    options.method = "GET";
    options.url = std::move(url);
    return fetch(std::move(options));
}

QCoro::Task<Response> HttpClient::post(std::string url)
{
    return post(std::move(url), std::nullopt, RequestOptions{});
}

QCoro::Task<Response> HttpClient::post(std::string url, FormData form)
{
    return post(std::move(url), std::optional<FormData>(std::move(form)), RequestOptions{});
}

QCoro::Task<Response> HttpClient::post(std::string url, std::optional<FormData> form, RequestOptions options)
{
    options.method = "POST";
    options.url = std::move(url);
    options.form = std::move(form);
    return fetch(std::move(options));
}

QCoro::Task<Response> HttpClient::download(std::string url, QString savePath)
{
    RequestOptions options;
    options.method = "GET";
    options.url = std::move(url);
    options.savePath = std::move(savePath);
    return fetch(std::move(options));
}

QCoro::Task<Response> HttpClient::fetch(RequestOptions options)
{
    for (const auto &[name, value] : _headers)
        options.headers.try_emplace(name, value);
    // A step may change the options; the chain itself is fixed when the request starts.
    const auto chain = options.interceptors;

    for (const auto &step : chain) {
        InterceptorStep s = step->onRequest(options);
        if (s.kind == InterceptorStep::Kind::resolve)
            co_return std::move(*s.response);
        if (s.kind == InterceptorStep::Kind::reject)
            throw std::move(*s.error);
    }

    std::optional<Response> answer;
    std::optional<HttpError> failure;
    try {
        answer = co_await send(options);
    } catch (HttpError &e) {
        failure = std::move(e);
    }

    if (failure) {
        for (const auto &step : chain) {
            InterceptorStep s = step->onError(*failure);
            if (s.kind == InterceptorStep::Kind::resolve)
                co_return std::move(*s.response);
            if (s.kind == InterceptorStep::Kind::reject)
                throw std::move(*s.error);
        }
        throw std::move(*failure);
    }

    for (const auto &step : chain) {
        InterceptorStep s = step->onResponse(*answer);
        if (s.kind == InterceptorStep::Kind::resolve)
            co_return std::move(*s.response);
        if (s.kind == InterceptorStep::Kind::reject)
            throw std::move(*s.error);
    }
    co_return std::move(*answer);
}

QCoro::Task<Response> HttpClient::send(RequestOptions options)
{
    QUrl url(QString::fromStdString(options.url), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        || url.host().isEmpty()) {
        throw HttpError(HttpError::Type::badRequest, options, std::nullopt,
                        "Not a valid service address: " + options.url);
    }
    if (!options.queryParameters.empty()) {
        QUrlQuery query;
        for (const auto &[name, value] : options.queryParameters)
            query.addQueryItem(QString::fromStdString(name), QString::fromStdString(value));
        url.setQuery(query);
    }

    QNetworkRequest request(url);
    for (const auto &[name, value] : options.headers)
        request.setRawHeader(headerSafe(name), QByteArray::fromStdString(value).replace('\r', "").replace('\n', ""));
    request.setSslConfiguration(sslConfiguration());

    std::unique_ptr<QSaveFile> target;
    if (!options.savePath.isEmpty()) {
        target = std::make_unique<QSaveFile>(options.savePath);
        if (!target->open(QIODevice::WriteOnly)) {
            throw HttpError(HttpError::Type::badRequest, options, std::nullopt,
                            "Cannot write " + options.savePath.toStdString() + ": "
                                + target->errorString().toStdString());
        }
    }

    const QByteArray verb = QByteArray::fromStdString(options.method).toUpper();
    ReplyGuard reply;
    if (options.form) {
        QHttpMultiPart *multipart = buildMultipart(*options.form, options);
        reply.reset(_manager->sendCustomRequest(request, verb, multipart));
        multipart->setParent(reply.get());
    } else if (verb == "GET") {
        reply.reset(_manager->get(request));
    } else {
        reply.reset(_manager->sendCustomRequest(request, verb));
    }

    if (target) {
        QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [r = reply.get(), f = target.get()] {
            if (r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100 == 2)
                f->write(r->readAll());
        });
    }

    co_await reply.get();
    if (!reply.get()) {
        if (target)
            target->cancelWriting();
        throw HttpError(HttpError::Type::connectionError, options, std::nullopt, "The request was cancelled.");
    }

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportFailure(error)) {
        if (target)
            target->cancelWriting();
        throw HttpError(HttpError::Type::connectionError, options, std::nullopt,
                        "Could not reach the service: " + reply->errorString().toStdString());
    }

    Response response;
    response.statusCode = status.isValid() ? std::optional<int>(status.toInt()) : std::nullopt;
    response.statusMessage = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        response.headers[name.toLower().toStdString()].push_back(value.toStdString());
    const bool success = response.statusCode && *response.statusCode >= 200 && *response.statusCode < 300;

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
        std::string message = "The service answered with status " + std::to_string(response.statusCode.value_or(0));
        if (!response.statusMessage.empty())
            message += " (" + response.statusMessage + ")";
        message += ".";
        RequestOptions request = response.request;
        throw HttpError(HttpError::Type::badResponse, std::move(request), std::move(response), std::move(message));
    }
    co_return response;
}

} // namespace http
