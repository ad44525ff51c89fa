// Bad input never hurts the service: every malformed or unknown request gets a 4xx with a JSON
// "msg", nothing is stored, and the service keeps serving.
#include "server_harness.h"

#include <QDir>
#include <QtTest>

using namespace presentia::server;
using namespace presentia::server::testing;

using Headers = QList<QPair<QByteArray, QByteArray>>;

namespace {

QByteArray multipart(const QByteArray &boundary, const QList<QPair<QByteArray, QByteArray>> &parts, bool close = true)
{
    QByteArray body;
    for (const auto &[disposition, content] : parts)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + content + "\r\n";
    if (close)
        body += "--" + boundary + "--\r\n";
    return body;
}

int storedFiles(const QString &dir)
{
    int n = 0;
    for (const QString &file : filesBelow(dir))
        n += file.contains("/presentia.db") ? 0 : 1;
    return n;
}

} // namespace

class TestServerRobustness : public QObject {
    Q_OBJECT

private slots:
    void malformedBodies_data();
    void malformedBodies();
    void unknownRoutes_data();
    void unknownRoutes();
    void hugeUploadIsRefusedWhole();
    void urlencodedFormsAreAccepted();
};

void TestServerRobustness::malformedBodies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    const QByteArray b = "xYzBoundary";
    const QByteArray formType = "multipart/form-data; boundary=" + b;
    const QByteArray png = pngBytes(64);
    static constexpr char kGarbage[] = "\x00\x01\x02 not a form at all";
    QTest::newRow("multipart without boundary")
        << "/api/app/screenshot" << Headers{{"Content-Type", "multipart/form-data"}} << QByteArray("user_id=1") << 400;
    QTest::newRow("multipart cut short")
        << "/api/app/screenshot" << Headers{{"Content-Type", formType}}
        << multipart(b, {{"name=\"user_id\"", "SELF"}, {"name=\"file[]\"; filename=\"a.png\"", png}}, false) << 400;
    QTest::newRow("multipart garbage") << "/api/app/screenshot" << Headers{{"Content-Type", formType}}
                                       << QByteArray::fromRawData(kGarbage, sizeof(kGarbage) - 1) << 400;
    QTest::newRow("json body") << "/api/app/get-active-status" << Headers{{"Content-Type", "application/json"}}
                               << QByteArray("{\"user_id\": 1, \"status\": 1}") << 415;
    QTest::newRow("bad percent escape") << "/api/app/get-active-status"
                                        << Headers{{"Content-Type", "application/x-www-form-urlencoded"}}
                                        << QByteArray("user_id=SELF&status=%zz") << 400;
    QTest::newRow("field that is not UTF-8")
        << "/api/app/set-user-app-version" << Headers{{"Content-Type", formType}}
        << multipart(b, {{"name=\"user_id\"", "SELF"}, {"name=\"app_version\"", "v1\xff\xfe"}}) << 422;
    QTest::newRow("user id with NUL") << "/api/app/get-active-status" << Headers{{"Content-Type", formType}}
                                      << multipart(
                                             b, {{"name=\"user_id\"", QByteArray("1\0", 2)}, {"name=\"status\"", "1"}})
                                      << 422;
    QTest::newRow("user id overflowing") << "/api/app/get-active-status" << Headers{{"Content-Type", formType}}
                                         << multipart(b, {{"name=\"user_id\"", "99999999999999999999999"},
                                                          {"name=\"status\"", "1"}})
                                         << 422;
    QTest::newRow("negative user id") << "/api/app/get-active-status" << Headers{{"Content-Type", formType}}
                                      << multipart(b, {{"name=\"user_id\"", "-1"}, {"name=\"status\"", "1"}}) << 422;
    QTest::newRow("file name climbing out")
        << "/api/app/screenshot" << Headers{{"Content-Type", formType}}
        << multipart(b, {{"name=\"user_id\"", "SELF"}, {"name=\"file[]\"; filename=\"../../x.sh\"", "#!/bin/sh"}})
        << 422;
}

void TestServerRobustness::malformedBodies()
{
    QFETCH(QString, path);
    QFETCH(Headers, headers);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    ServerHarness h;
    const auto a = h.addEmployee();
    body.replace("SELF", QByteArray::number(qlonglong(a.id)));
    headers.append({"Authorization", "Bearer " + a.token.toUtf8()});

    const auto r = h.client().raw("POST", h.url(path), body, headers);
    QCOMPARE(r.status, status);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    QVERIFY2(!r.msg().empty(), r.body.constData());

    QVERIFY(h.store().screenshots(std::nullopt).empty());
    QVERIFY(h.store().statusDays(std::nullopt).empty());
    QVERIFY(!h.store().employee(a.id)->appVersion);
    QCOMPARE(storedFiles(h.dataDir()), 0);
    // Still serving, on a fresh connection and on the same client.
    QCOMPARE(h.get("/api/health").status, 200);
    QCOMPARE(
        h.post("/api/app/get-active-status", {{"user_id", QString::number(a.id)}, {"status", "1"}}, a.token).status,
        200);
}

void TestServerRobustness::unknownRoutes_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::newRow("unknown path") << QByteArray("GET") << "/api/nothing";
    QTest::newRow("unknown tracking path") << QByteArray("POST") << "/api/app/keystrokes";
    QTest::newRow("wrong method") << QByteArray("GET") << "/api/login";
    QTest::newRow("put") << QByteArray("PUT") << "/api/officeIn";
    QTest::newRow("delete") << QByteArray("DELETE") << "/api/app/screenshot";
    QTest::newRow("climbing path") << QByteArray("GET") << "/api/app/%2e%2e/%2e%2e/tls/server-key.pem";
    QTest::newRow("data folder") << QByteArray("GET") << "/presentia.db";
}

void TestServerRobustness::unknownRoutes()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    ServerHarness h;
    const auto r = h.client().raw(method, QUrl(h.url("").toString() + path), {}, {});
    QCOMPARE(r.status, 404);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    QCOMPARE(r.msg(), std::string("There is no such endpoint."));
    QCOMPARE(h.get("/api/health").status, 200);
}

void TestServerRobustness::hugeUploadIsRefusedWhole()
{
    ServerHarness h([](ServiceOptions &o) { o.maxRequestBytes = 1024 * 1024; });
    const auto a = h.addEmployee();
    const auto r = h.post("/api/app/screenshot", {{"user_id", QString::number(a.id)}}, a.token,
                          {{"small.png", pngBytes(1000)}, {"huge.png", pngBytes(3 * 1024 * 1024)}});
    QCOMPARE(r.status, 413);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    QCOMPARE(r.msg(), std::string("The request is too large."));
    QVERIFY(h.store().screenshots(std::nullopt).empty());
    QCOMPARE(storedFiles(h.dataDir()), 0);

    const auto ok = h.post("/api/app/screenshot", {{"user_id", QString::number(a.id)}}, a.token,
                           {{"small.png", pngBytes(1000)}});
    QCOMPARE(ok.status, 200);
    QCOMPARE(storedFiles(h.dataDir()), 1);
}

void TestServerRobustness::urlencodedFormsAreAccepted()
{
    ServerHarness h;
    const auto a = h.addEmployee({}, "");
    const auto r = h.client().raw("POST", h.url("/api/login"),
                                  "userKey=" + QUrl::toPercentEncoding(QString::fromStdString(a.uniqueId))
                                      + "&laptopID=guid%20with%20space",
                                  {{"Content-Type", "application/x-www-form-urlencoded"}});
    QCOMPARE(r.status, 200);
    QCOMPARE(h.store().employee(a.id)->laptopId.value(), std::string("guid with space"));
}

QTEST_GUILESS_MAIN(TestServerRobustness)
#include "tst_server_robustness.moc"
