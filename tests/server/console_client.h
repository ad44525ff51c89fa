/*
 * Talks to the console over HTTPS and returns each answer as a ConsolePage that tests can search
 * for headers, form tokens and marked elements. get, post and signIn all go through send, which
 * writes the client's cookie map into the request, blocks in a local event loop, and folds the
 * answer's cookies back into the map. Calls on one client therefore build on each other like those
 * of one browser session, while two clients share nothing. A form is fetched before it is posted,
 * because the post has to carry the page's csrf value.
 */
#pragma once

#include "server_harness.h"

#include <QEventLoop>
#include <QMap>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTimer>
#include <QUrlQuery>

// A browser as far as the console cares: cookies kept by hand (sent only to the console, with
// no jar of Qt's own deciding for us), redirects not followed, every header visible.
namespace presentia::server::testing {

struct ConsolePage {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QList<QNetworkCookie> cookies;
    // The first header of that name wins, whatever its case. A missing header and an empty one
    // both give an empty array.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    QString text() const { return QString::fromUtf8(body); }
    // The value of the first hidden csrf field of the page.
    QString csrf() const
    {
        // Expects the two attributes side by side in this order and lowercase hex digits:
        // name="csrf" value="0af3" gives 0af3. Without a match the result is a null string.
        static const QRegularExpression re(QStringLiteral("name=\"csrf\" value=\"([0-9a-f]+)\""));
        const auto m = re.match(text());
        return m.hasMatch() ? m.captured(1) : QString();
    }
    // The text of the element with this data-testid (tags inside stripped).
    QString testId(const QString &id) const
    {
        // The id is escaped so that its characters are taken literally, and the lazy group ends at
        // the first "</". An empty element gives an empty string, which "<missing>" keeps apart
        // from an absent one.
        const QRegularExpression re(
            QStringLiteral("data-testid=\"%1\"[^>]*>(.*?)</").arg(QRegularExpression::escape(id)));
        const auto m = re.match(text());
        return m.hasMatch() ? m.captured(1) : QStringLiteral("<missing>");
    }
};

class NoJar : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

class ConsoleClient {
public:
    ConsoleClient(int port, const QString &caFile) : port_(port)
    {
        // The network manager takes ownership of the jar.
        nam_.setCookieJar(new NoJar);
        nam_.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        ssl_ = QSslConfiguration::defaultConfiguration();
        // Replaces the whole CA list, so a server is accepted only with a certificate that leads
        // to the given file.
        ssl_.setCaCertificates(QSslCertificate::fromPath(caFile));
        ssl_.setPeerVerifyMode(QSslSocket::VerifyPeer);
    }

    // Keyed by name alone, so a new cookie replaces an older one of the same name. It is public so
    // that a test can drop or alter cookies between requests.
    QMap<QByteArray, QByteArray> cookies;

    // The path goes in last, so a percent sequence in it is not mistaken for a placeholder.
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path)); }

    ConsolePage get(const QString &path) { return send("GET", path, {}, {}); }
    ConsolePage post(const QString &path, const Fields &fields)
    {
        QUrlQuery q;
        // Values are encoded beforehand because QUrlQuery leaves a plus sign alone and a form
        // decoder reads it as a space: "a+b" has to travel as "a%2Bb".
        for (const auto &[k, v] : fields)
            q.addQueryItem(k, QString::fromUtf8(QUrl::toPercentEncoding(v)));
        return send("POST", path, q.query(QUrl::FullyEncoded).toUtf8(), "application/x-www-form-urlencoded");
    }
    ConsolePage send(const QByteArray &method, const QString &path, const QByteArray &body, const QByteArray &type)
    {
        QNetworkRequest req(url(path));
        req.setSslConfiguration(ssl_);
        req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (!type.isEmpty())
            req.setHeader(QNetworkRequest::ContentTypeHeader, type);
        // Two cookies become "a=1; b=2". With none the header is left out altogether.
        QByteArray cookieLine;
        for (auto it = cookies.cbegin(); it != cookies.cend(); ++it)
            cookieLine += (cookieLine.isEmpty() ? "" : "; ") + it.key() + "=" + it.value();
        if (!cookieLine.isEmpty())
            req.setRawHeader("Cookie", cookieLine);
        auto *reply = nam_.sendCustomRequest(req, method, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        // A reply that has already finished will not signal again, so entering the loop would only
        // wait for the timer.
        if (!reply->isFinished())
            loop.exec();
        ConsolePage p;
        p.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        p.body = reply->readAll();
        p.headers = reply->rawHeaderPairs();
        p.cookies = reply->header(QNetworkRequest::SetCookieHeader).value<QList<QNetworkCookie>>();
        for (const auto &c : p.cookies) {
            // Servers delete a cookie by sending it with a past expiry date. A session cookie has
            // no valid date and is kept.
            if (c.expirationDate().isValid() && c.expirationDate() <= QDateTime::currentDateTimeUtc())
                cookies.remove(c.name());
            else
                cookies[c.name()] = c.value();
        }
        reply->deleteLater();
        return p;
    }

    // Signs in through the form; the answer to the form's post.
    ConsolePage signIn(const QString &email, const QString &password)
    {
        // The page is fetched first for its csrf value and cookies, which the post then sends
        // back. A redirect after signing in is returned as it is.
        const auto form = get(QStringLiteral("/signin"));
        return post(QStringLiteral("/signin"), {{"csrf", form.csrf()}, {"email", email}, {"password", password}});
    }

private:
    int port_;
    QNetworkAccessManager nam_;
    QSslConfiguration ssl_;
};

// The service with its console on a free port, hashing cheaply.
inline void withConsole(ServiceOptions &o)
{
    // Port 0 lets the system choose a free port.
    o.consolePort = 0;
    o.console.passwordCost = {1, 8192};
}

inline QString caFile() { return QString::fromStdString(ServerHarness::sharedTls().caCert.string()); }

} // namespace presentia::server::testing
