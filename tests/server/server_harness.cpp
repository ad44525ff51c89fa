#include "server_harness.h"

#include "crypto.h"
#include "tls.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTimer>
#include <QtTest>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <regex>

namespace presentia::server::testing {

std::string Reply::msg() const
{
    // The type checks come first because indexing and get would fail on another JSON shape. A
    // missing field and one that is not text both give an empty string.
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
    // Only the signature is real; the rest is filler. A size of 100 gives 8 + 92 bytes, and
    // anything below 9 still gives 9.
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
    // The iterator promises no order, so callers that compare lists should sort them. A missing
    // folder gives an empty list.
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
    // The finished signal of a completed reply is past, so the loop is entered only while there is
    // something to wait for.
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
    // Status 0 means that no HTTP answer came, as with a refused connection or a failed handshake;
    // the error text then tells why.
    if (r.status == 0)
        r.transportError = reply->errorString();
    // With exceptions turned off a body that is not JSON, an empty one included, gives a discarded
    // value and jsonBody becomes false.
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
    // An empty token leaves the header out, which is how a test makes a request without signing
    // in.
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
    // Qt reads the parts while it sends, so they must live as long as the reply. As its child they
    // are deleted with it.
    multi->setParent(reply);
    return wait(reply);
}

Reply HttpsClient::postEmpty(const QUrl &url, const QString &token)
{
    // As the desktop client sends it: a POST with no body at all.
    return wait(nam_.sendCustomRequest(request(url, ssl_, token), "POST"));
}

Reply HttpsClient::get(const QUrl &url, const QString &token) { return wait(nam_.get(request(url, ssl_, token))); }

Reply HttpsClient::raw(const QByteArray &method, const QUrl &url, const QByteArray &body,
                       const QList<QPair<QByteArray, QByteArray>> &headers)
{
    auto req = request(url, ssl_, {});
    // Set after the defaults, so a header given here replaces one of the same name such as Accept.
    // No token is passed, so an Authorization header has to come in this list.
    for (const auto &[name, value] : headers)
        req.setRawHeader(name, value);
    return wait(nam_.sendCustomRequest(req, method, body));
}

RawTls::RawTls(int port, const QString &caFile, const char *sourceAddress, SSL_SESSION *resume)
{
    // A write after the service has closed must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    // Binding before connecting chooses the address the service sees as its peer; Linux accepts
    // any 127.x.x.x address here. The port stays 0, so the system picks one.
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, sourceAddress, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // The socket still blocks during connect and handshake, and these five-second limits keep a
    // silent server from holding the test.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // On a failure here or in the handshake no session is stored in ssl_, and send and fill check
    // for that.
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0
        || ::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, caFile.toLocal8Bit().constData(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    auto *ssl = SSL_new(ctx_);
    // The certificate must also be issued for this IP address; the chain check alone would accept
    // any certificate of the CA.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
    SSL_set_fd(ssl, fd_);
    // A session to resume has to be set before the handshake, since it is offered in the first
    // message.
    if (resume)
        SSL_set_session(ssl, resume);
    if (SSL_connect(ssl) == 1) {
        // Non-blocking mode starts only now: the handshake is simpler on a blocking socket, while
        // later reads and writes need poll to keep their time limits.
        ssl_ = ssl;
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    } else {
        SSL_free(ssl);
        ERR_clear_error();
    }
}

RawTls::~RawTls()
{
    if (ssl_)
        SSL_free(ssl_);
    if (ctx_)
        SSL_CTX_free(ctx_);
    if (fd_ >= 0)
        ::close(fd_);
}

bool RawTls::send(const QByteArray &bytes)
{
    const char *p = bytes.constData();
    size_t left = size_t(bytes.size());
    while (ssl_ && left > 0) {
        // A write may have to wait for the socket to become writable or, in TLS, readable. The
        // five seconds apply to each such wait, not to the whole call, and any other error ends it
        // with false.
        size_t written = 0;
        if (SSL_write_ex(ssl_, p, left, &written) == 1) {
            p += written;
            left -= written;
            continue;
        }
        const int e = SSL_get_error(ssl_, 0);
        // OpenSSL's error queue belongs to the thread, and a leftover entry would distort the next
        // SSL_get_error, even for another connection.
        ERR_clear_error();
        pollfd w{fd_, short(e == SSL_ERROR_WANT_WRITE ? POLLOUT : e == SSL_ERROR_WANT_READ ? POLLIN : 0), 0};
        if (w.events == 0 || ::poll(&w, 1, 5000) <= 0)
            return false;
    }
    // Without a session the loop is skipped and the result is false. Sending nothing on a live
    // connection succeeds.
    return ssl_ != nullptr;
}

// Also true when the peer has closed, as with poll: it says that a read would not have to wait.
// Only a timeout gives false.
bool RawTls::readable(int ms) { return !buffer_.isEmpty() || fill(ms) >= 0; }

// Appends to buffer_ and returns the number of bytes, 0 when the connection has ended or failed,
// or -1 when time ran out. The other readers rely on this three-way result.
int RawTls::fill(int ms)
{
    if (!ssl_)
        return 0;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        char chunk[16384];
        size_t got = 0;
        if (SSL_read_ex(ssl_, chunk, sizeof chunk, &got) == 1) {
            buffer_.append(chunk, qsizetype(got));
            return int(got);
        }
        const int e = SSL_get_error(ssl_, 0);
        ERR_clear_error();
        // Session tickets and partial records are not an answer: wait for more.
        if (e != SSL_ERROR_WANT_READ)
            return 0;
        pollfd p{fd_, POLLIN, 0};
        // Only the remaining time is waited, so a run of tickets cannot stretch the limit. With ms
        // = 0 data that has already arrived is still read.
        const int left = int(std::max<qint64>(0, ms - timer.elapsed()));
        if (::poll(&p, 1, left) <= 0)
            return -1;
    }
}

RawTls::Answer RawTls::answer(int ms)
{
    Answer a;
    QElapsedTimer timer;
    timer.start();
    qsizetype end = -1;
    // The head may arrive in pieces, so the search is repeated after each fill. If time or
    // connection ends first, the empty answer is returned and the bytes stay in the buffer.
    while ((end = buffer_.indexOf("\r\n\r\n")) < 0)
        if (fill(int(std::max<qint64>(0, ms - timer.elapsed()))) <= 0)
            return a;
    a.head = buffer_.left(end + 4);
    // Stays 0 without a Content-Length, which gives an empty body. The header name with its colon
    // is 15 characters, so "Content-Length: 12" leaves " 12", trimmed to 12.
    qsizetype length = 0;
    for (const auto &line : a.head.split('\n'))
        if (line.toLower().startsWith("content-length:"))
            length = line.mid(15).trimmed().toLongLong();
    while (buffer_.size() < end + 4 + length)
        if (fill(int(std::max<qint64>(0, ms - timer.elapsed()))) <= 0)
            return a;
    a.body = buffer_.mid(end + 4, length);
    // Removes just this answer; bytes of a following one stay for the next call.
    buffer_.remove(0, end + 4 + length);
    // In "HTTP/1.1 200 OK" the code starts at offset 9. It is set last, so a head with an
    // incomplete body comes back without its status.
    a.status = a.head.mid(9, 3).toInt();
    return a;
}

bool RawTls::closedWithin(int ms, QByteArray *rest)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // Each fill gets what is left of the limit, and data arriving before the close collects in
        // the buffer.
        const int n = fill(int(std::max<qint64>(0, ms - timer.elapsed())));
        if (n == 0)
            break;
        if (n < 0)
            return false;
    }
    if (rest)
        *rest = buffer_;
    // True means closed with nothing unread. If the service answers and then closes, the result is
    // false and rest holds the answer; after a timeout rest is left untouched.
    return buffer_.isEmpty();
}

std::unique_ptr<RawTls> ServerHarness::raw(const char *sourceAddress) const
{
    return std::make_unique<RawTls>(port_, QString::fromStdString(sharedTls().caCert.string()), sourceAddress);
}

const TlsFiles &ServerHarness::sharedTls()
{
    // Declared before the files so that it is destroyed after them. Both are created on first use
    // and serve every harness in the process.
    static QTemporaryDir dir;
    static const TlsFiles files = ensureTls(dir.path().toStdString());
    return files;
}

ServerHarness::ServerHarness(std::function<void(ServiceOptions &)> adjust) : nowMs_(0)
{
    // The clock gets its start value before the service exists, so the service never sees time
    // zero.
    setCompanyNow("2024-05-02T09:10");
    ServiceOptions o;
    o.dataDir = dir_.path().toStdString();
    o.port = 0;
    o.certFile = sharedTls().serverCert;
    o.keyFile = sharedTls().serverKey;
    o.threads = 8;
    // The service reads the harness's time on each call, so setNow takes effect at once for its
    // threads too. The harness must therefore outlive the service.
    o.clock = [this] { return fromMillis(nowMs_.load()); };
    // Called last, so a test can override any of the defaults above.
    if (adjust)
        adjust(o);
    service_ = std::make_unique<Service>(o);
    // bind comes before the thread because it tells the port actually chosen, which each URL
    // needs.
    port_ = service_->bind();
    thread_ = std::thread([this] { service_->run(); });
    client_ = std::make_unique<HttpsClient>(QString::fromStdString(sharedTls().caCert.string()));
}

ServerHarness::~ServerHarness()
{
    client_.reset();
    // stop lets run return, and the join must come before the members are destroyed, as the thread
    // still uses the service and the clock.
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
    // Seconds are optional: "2024-05-02T09:10" fills five fields and leaves s at 0. The time of
    // day then goes to companyTime as 9 * 60 + 10 = 550 minutes.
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
    // The store receives only the hash of the unique id. The plain one is kept in the account,
    // because signing in needs it.
    a.id = store().addEmployee(e, sha256Hex(a.uniqueId), now());
    if (!laptop.empty())
        a.token = signIn(a.uniqueId, laptop);
    return a;
}

QString ServerHarness::signIn(const std::string &uniqueId, const std::string &laptop)
{
    const auto r = post("/api/login",
                        {{"userKey", QString::fromStdString(uniqueId)}, {"laptopID", QString::fromStdString(laptop)}});
    // A refused sign-in gives an empty token and does not fail the test by itself, so refusals can
    // be tested as well.
    if (r.status != 200 || !r.jsonBody || !r.json.contains("token"))
        return {};
    return QString::fromStdString(r.json["token"].get<std::string>());
}

bool isUtcInstant(const nlohmann::json &value)
{
    // Demands exactly six decimals and the closing Z: "2024-05-02T07:10:00.000000Z" matches, the
    // same time without a fraction does not.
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

qint64 peakResidentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const auto &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace presentia::server::testing
