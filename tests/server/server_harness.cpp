#include "server_harness.h"

#include "crypto.h"
#include "tls.h"

#include <QDirIterator>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTimer>
#include <QtTest>

#include <regex>

namespace presentia::server::testing {

std::string Reply::msg() const
{
    if (jsonBody && json.is_object() && json.contains("msg") && json["msg"].is_string())
        return json["msg"].get<std::string>();
    return {};
}

std::string Reply::message() const
{
    if (jsonBody && json.is_object() && json.contains("message") && json["message"].is_string())
        return json["message"].get<std::string>();
    return {};
}

QByteArray pngBytes(int size, char fill)
{
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    b.append(QByteArray(std::max(1, size - 8), fill));
    return b;
}

QByteArray jpegBytes(int size)
{
    QByteArray b("\xff\xd8\xff\xe0", 4);
    b.append(QByteArray(std::max(1, size - 4), 'j'));
    return b;
}

QStringList filesBelow(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

HttpsClient::HttpsClient(const QString &caFile)
{
    ssl_ = QSslConfiguration::defaultConfiguration();
    ssl_.setCaCertificates(QSslCertificate::fromPath(caFile));
    ssl_.setPeerVerifyMode(QSslSocket::VerifyPeer);
}

Reply HttpsClient::wait(QNetworkReply *reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A safety net only: a hung request fails the test instead of hanging the suite.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Reply r;
    if (!reply->isFinished()) {
        reply->abort();
        r.transportError = QStringLiteral("timed out");
    }
    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.body = reply->readAll();
    r.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    if (r.status == 0)
        r.transportError = reply->errorString();
    r.json = nlohmann::json::parse(r.body.toStdString(), nullptr, false);
    r.jsonBody = !r.json.is_discarded();
    reply->deleteLater();
    return r;
}

namespace {

QNetworkRequest request(const QUrl &url, const QSslConfiguration &ssl, const QString &token)
{
    QNetworkRequest req(url);
    req.setSslConfiguration(ssl);
    req.setRawHeader("Accept", "application/json");
    if (!token.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return req;
}

} // namespace

Reply HttpsClient::post(const QUrl &url, const Fields &fields, const QString &token, const QList<FilePart> &files)
{
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &[name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
        part.setBody(value.toUtf8());
        multi->append(part);
    }
    for (const auto &f : files) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(f.field, f.fileName));
        part.setHeader(QNetworkRequest::ContentTypeHeader, f.contentType);
        part.setBody(f.content);
        multi->append(part);
    }
    auto *reply = nam_.post(request(url, ssl_, token), multi);
    multi->setParent(reply);
    return wait(reply);
}

Reply HttpsClient::postEmpty(const QUrl &url, const QString &token)
{
    // As the desktop client sends it: a POST with no body at all.
    return wait(nam_.sendCustomRequest(request(url, ssl_, token), "POST"));
}

Reply HttpsClient::get(const QUrl &url, const QString &token)
{
    return wait(nam_.get(request(url, ssl_, token)));
}

Reply HttpsClient::raw(const QByteArray &method, const QUrl &url, const QByteArray &body,
                       const QList<QPair<QByteArray, QByteArray>> &headers)
{
    auto req = request(url, ssl_, {});
    for (const auto &[name, value] : headers)
        req.setRawHeader(name, value);
    return wait(nam_.sendCustomRequest(req, method, body));
}

const TlsFiles &ServerHarness::sharedTls()
{
    static QTemporaryDir dir;
    static const TlsFiles files = ensureTls(dir.path().toStdString());
    return files;
}

ServerHarness::ServerHarness(std::function<void(ServiceOptions &)> adjust)
    : nowMs_(0)
{
    setCompanyNow("2024-05-02T09:10");
    ServiceOptions o;
    o.dataDir = dir_.path().toStdString();
    o.port = 0;
    o.certFile = sharedTls().serverCert;
    o.keyFile = sharedTls().serverKey;
    o.threads = 8;
    o.clock = [this] { return fromMillis(nowMs_.load()); };
    if (adjust)
        adjust(o);
    service_ = std::make_unique<Service>(o);
    port_ = service_->bind();
    thread_ = std::thread([this] { service_->run(); });
    client_ = std::make_unique<HttpsClient>(QString::fromStdString(sharedTls().caCert.string()));
}

ServerHarness::~ServerHarness()
{
    client_.reset();
    service_->stop();
    thread_.join();
}

QUrl ServerHarness::url(const QString &path) const
{
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path));
}

void ServerHarness::setCompanyNow(const char *local)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    std::sscanf(local, "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    const Day day{std::chrono::year{y}, std::chrono::month{unsigned(mo)}, std::chrono::day{unsigned(d)}};
    setNow(companyTime(day, h * 60 + mi) + std::chrono::seconds{s});
}

ServerHarness::Account ServerHarness::addEmployee(const Employee &given, const std::string &laptop)
{
    Employee e = given;
    ++employees_;
    if (e.email.empty())
        e.email = "employee" + std::to_string(employees_) + "@example.com";
    Account a;
    a.uniqueId = newUniqueId();
    a.id = store().addEmployee(e, sha256Hex(a.uniqueId), now());
    if (!laptop.empty())
        a.token = signIn(a.uniqueId, laptop);
    return a;
}

QString ServerHarness::signIn(const std::string &uniqueId, const std::string &laptop)
{
    const auto r = post("/api/login", {{"userKey", QString::fromStdString(uniqueId)},
                                       {"laptopID", QString::fromStdString(laptop)}});
    if (r.status != 200 || !r.jsonBody || !r.json.contains("token"))
        return {};
    return QString::fromStdString(r.json["token"].get<std::string>());
}

bool isUtcInstant(const nlohmann::json &value)
{
    static const std::regex pattern(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}Z$)");
    return value.is_string() && std::regex_match(value.get<std::string>(), pattern);
}

TimePoint parseUtcInstant(const std::string &text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, us = 0;
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &us);
    const Day day{std::chrono::year{y}, std::chrono::month{unsigned(mo)}, std::chrono::day{unsigned(d)}};
    return std::chrono::time_point_cast<Millis>(std::chrono::sys_days{day} + std::chrono::hours{h}
                                                + std::chrono::minutes{mi} + std::chrono::seconds{s})
           + Millis{us / 1000};
}

} // namespace presentia::server::testing
