// The tracking endpoints and the published-version check: screenshots on disk and recorded
// before the answer, screen events, the 30-second status, frequency and app version.
#include "console_client.h"
#include "server_harness.h"

#include "console/accounts.h"
#include "console/console.h"
#include "crypto.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace presentia::server;
using namespace presentia::server::testing;
using nlohmann::json;

class TestServerTracking : public QObject {
    Q_OBJECT

private slots:
    void screenshotsAreStoredPerUserAndDay();
    void screenshotRefusalsStoreNothing_data();
    void screenshotRefusalsStoreNothing();
    void screenshotCaptureTime_data();
    void screenshotCaptureTime();
    void consoleShowsScreenshotsWhenTaken();
    void screenEvents_data();
    void screenEvents();
    void activeStatusIsCountedPerDay();
    void frequencyIsPerUser();
    void appVersionIsRecorded_data();
    void appVersionIsRecorded();
    void publishedApplication_data();
    void publishedApplication();
};

void TestServerTracking::screenshotsAreStoredPerUserAndDay()
{
    ServerHarness h;
    const auto a = h.addEmployee();
    h.setCompanyNow("2024-05-02T00:20"); // still 1 May in UTC
    const QList<FilePart> parts = {{"one.png", pngBytes(300, 'a')},
                                   {"two.jpg", jpegBytes(400), "image/jpeg"},
                                   {"../../../etc/passwd", pngBytes(500, 'c')}};

    const auto r = h.post("/api/app/screenshot", {{"user_id", QString::number(a.id)}}, a.token, parts);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.contentType, QByteArray("application/json"));

    const auto rows = h.store().screenshots(a.id);
    QCOMPARE(rows.size(), size_t(3));
    QMap<QString, QByteArray> byName;
    for (const auto &row : rows) {
        const QString file = QString::fromStdString(row.file);
        QVERIFY2(file.startsWith(QStringLiteral("screenshots/%1/2024-05-02/").arg(a.id)), qPrintable(file));
        QFile f(h.dataDir() + "/" + file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray stored = f.readAll();
        byName[QString::fromStdString(row.originalName)] = stored;
        QCOMPARE(row.bytes, std::int64_t(f.size()));
        // The digest recorded is the one of the bytes on disk.
        QCOMPARE(row.sha256, sha256Hex(std::string_view(stored.constData(), size_t(stored.size()))));
    }
    QCOMPARE(byName.value("one.png"), parts[0].content);
    QCOMPARE(byName.value("two.jpg"), parts[1].content);
    QCOMPARE(byName.value("passwd"), parts[2].content);
    QCOMPARE(filesBelow(h.dataDir() + "/screenshots").size(), 3);
    QVERIFY(filesBelow(h.dataDir() + "/screenshots/.incoming").isEmpty());
}

// SELF and OTHER stand for the ids of the two accounts, which exist only once the test runs. An
// empty userId leaves the field out, and other text is sent as it is.
void TestServerTracking::screenshotRefusalsStoreNothing_data()
{
    QTest::addColumn<bool>("withToken");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<int>("files");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("msg");
    const QByteArray png = pngBytes(200);
    QTest::newRow("no token") << false << "SELF" << 1 << png << 401 << "";
    QTest::newRow("someone else's id") << true << "OTHER" << 1 << png << 422
                                       << "The user_id field does not match the signed-in user.";
    QTest::newRow("user id in words") << true << "seven" << 1 << png << 422
                                      << "The user_id field must be a whole number.";
    QTest::newRow("user id with a fraction")
        << true << "1.5" << 1 << png << 422 << "The user_id field must be a whole number.";
    QTest::newRow("no user id") << true << "" << 1 << png << 422 << "The user_id field is required.";
    QTest::newRow("no file") << true << "SELF" << 0 << png << 422 << "The file[] field is required.";
    QTest::newRow("too many files") << true << "SELF" << 4 << png << 422 << "At most 3 files may be sent at once.";
    QTest::newRow("text file") << true << "SELF" << 1 << QByteArray("just some text") << 422
                               << "The file[] field must be a PNG, JPEG or WebP image.";
    QTest::newRow("empty file") << true << "SELF" << 1 << QByteArray() << 422
                                << "The file[] field must be a PNG, JPEG or WebP image.";
    // One more than the maxScreenshotBytes of 4096 set in the test, so the row sits right at the
    // edge of the limit.
    QTest::newRow("too large") << true << "SELF" << 1 << pngBytes(4097) << 422
                               << "The file[] field must not be larger than 4096 bytes.";
}

void TestServerTracking::screenshotRefusalsStoreNothing()
{
    QFETCH(bool, withToken);
    QFETCH(QString, userId);
    QFETCH(int, files);
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QString, msg);
    ServerHarness h([](ServiceOptions &o) {
        o.maxScreenshotBytes = 4096;
        o.maxFilesPerUpload = 3;
    });
    const auto a = h.addEmployee();
    const auto b = h.addEmployee({}, "laptop-2");
    Fields fields;
    if (userId == "SELF")
        fields.append({"user_id", QString::number(a.id)});
    else if (userId == "OTHER")
        fields.append({"user_id", QString::number(b.id)});
    else if (!userId.isEmpty())
        fields.append({"user_id", userId});
    QList<FilePart> parts;
    for (int i = 0; i < files; ++i)
        parts.append({QStringLiteral("shot%1.png").arg(i), content});
    // One good file beside the bad one: the upload is refused as a whole.
    if (files == 1 && content != pngBytes(200))
        parts.prepend({"good.png", pngBytes(100)});

    const auto r = h.post("/api/app/screenshot", fields, withToken ? a.token : QString(), parts);
    QCOMPARE(r.status, status);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    if (status == 401)
        QCOMPARE(r.message(), std::string("Unauthenticated."));
    else
        QCOMPARE(QString::fromStdString(r.msg()), msg);
    QVERIFY(h.store().screenshots(std::nullopt).empty());
    QVERIFY(filesBelow(h.dataDir() + "/screenshots").isEmpty());
    QVERIFY(filesBelow(h.dataDir() + "/screenshots/.incoming").isEmpty());
}

void TestServerTracking::screenshotCaptureTime_data()
{
    QTest::addColumn<QString>("takenAt");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("day"); // or the refusal's message
    QTest::addColumn<QString>("stored");
    // Company now: 2 May 2024, 09:10 (04:10 UTC).
    QTest::newRow("not sent: filed when received") << "" << 200 << "2024-05-02"
                                                   << "";
    QTest::newRow("UTC with milliseconds") << "2024-05-01T04:00:00.250Z" << 200 << "2024-05-01"
                                           << "2024-05-01T04:00:00.250000Z";
    QTest::newRow("company offset") << "2024-05-01T09:00:00+05:00" << 200 << "2024-05-01"
                                    << "2024-05-01T04:00:00.000000Z";
    QTest::newRow("last second of the company day") << "2024-05-01T18:59:59Z" << 200 << "2024-05-01"
                                                    << "2024-05-01T18:59:59.000000Z";
    QTest::newRow("company midnight") << "2024-05-01T19:00:00Z" << 200 << "2024-05-02"
                                      << "2024-05-01T19:00:00.000000Z";
    QTest::newRow("a clock a little ahead") << "2024-05-02T04:14:00Z" << 200 << "2024-05-02"
                                            << "2024-05-02T04:14:00.000000Z";
    const QString format = QStringLiteral("The taken_at field must be a date and time such as 2024-05-02T04:10:00Z.");
    QTest::newRow("in the future") << "2024-05-02T04:16:00Z" << 422 << "The taken_at field must not be in the future."
                                   << "";
    QTest::newRow("without its offset") << "2024-05-01T09:00:00" << 422 << format << "";
    QTest::newRow("impossible day") << "2024-02-30T09:00:00Z" << 422 << format << "";
    QTest::newRow("without seconds") << "2024-05-01T09:00Z" << 422 << format << "";
    QTest::newRow("words") << "yesterday" << 422 << format << "";
}

void TestServerTracking::screenshotCaptureTime()
{
    QFETCH(QString, takenAt);
    QFETCH(int, status);
    QFETCH(QString, day);
    QFETCH(QString, stored);
    ServerHarness h;
    const auto a = h.addEmployee();
    Fields fields{{"user_id", QString::number(a.id)}};
    if (!takenAt.isEmpty())
        fields.append({"taken_at", takenAt});
    const auto r = h.post("/api/app/screenshot", fields, a.token, {{"one.png", pngBytes(300)}});
    QCOMPARE(r.status, status);
    const auto rows = h.store().screenshots(a.id);
    if (status != 200) {
        QCOMPARE(QString::fromStdString(r.msg()), day);
        QVERIFY(rows.empty());
        QVERIFY(filesBelow(h.dataDir() + "/screenshots").isEmpty());
        return;
    }
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(QString::fromStdString(rows[0].day), day);
    QVERIFY2(QString::fromStdString(rows[0].file).startsWith(QStringLiteral("screenshots/%1/%2/").arg(a.id).arg(day)),
             rows[0].file.c_str());
    QCOMPARE(rows[0].takenAt ? QString::fromStdString(isoUtc(*rows[0].takenAt)) : QString(), stored);
    QCOMPARE(QString::fromStdString(isoUtc(rows[0].receivedAt)), QStringLiteral("2024-05-02T04:10:00.000000Z"));
}

// The console's day of screenshots places each at the moment it was taken, also when it arrived
// a day later.
void TestServerTracking::consoleShowsScreenshotsWhenTaken()
{
    ServerHarness h(withConsole);
    const auto approverId = h.service().console()->accounts().addUser("approver@office.example",
                                                                      console::Role::Approver, "correct horse battery");
    ConsoleClient approver(h.service().consolePort(), caFile());
    QCOMPARE(approver.signIn("approver@office.example", "correct horse battery").status, 303);
    const auto a = h.addEmployee();
    h.store().setTeam(a.id, "", approverId);
    h.setCompanyNow("2024-05-02T09:10");
    for (const char *taken : {"2024-05-01T17:35:00+05:00", "2024-05-01T09:05:00+05:00", ""}) {
        Fields fields{{"user_id", QString::number(a.id)}};
        if (*taken)
            fields.append({QStringLiteral("taken_at"), QString::fromLatin1(taken)});
        QCOMPARE(h.post("/api/app/screenshot", fields, a.token, {{"shot.png", pngBytes(300)}}).status, 200);
    }
    const auto rows = h.store().screenshots(a.id);
    QCOMPARE(rows.size(), size_t(3));
    auto takenAt = [&](const char *utc) {
        for (const auto &row : rows)
            if (row.takenAt && isoUtc(*row.takenAt) == utc)
                return row.id;
        return std::int64_t(0);
    };

    const auto first = approver.get(QStringLiteral("/screenshots?user=%1&day=2024-05-01").arg(a.id));
    QCOMPARE(first.status, 200);
    const QString page = first.text();
    QVERIFY(page.contains("2 screenshots on 2024-05-01."));
    QVERIFY(page.contains("data-testid=\"shots-hour-09\""));
    QVERIFY(page.contains("data-testid=\"shots-hour-17\""));
    QVERIFY(page.contains("\"Screenshot at 09:05"));
    QVERIFY(page.contains("\"Screenshot at 17:35"));
    // In the order taken, not the order received.
    const auto early = page.indexOf(
        QStringLiteral("data-testid=\"shot-%1\"").arg(takenAt("2024-05-01T04:05:00.000000Z")));
    const auto late = page.indexOf(
        QStringLiteral("data-testid=\"shot-%1\"").arg(takenAt("2024-05-01T12:35:00.000000Z")));
    QVERIFY(early > 0 && late > early);

    const auto second = approver.get(QStringLiteral("/screenshots?user=%1&day=2024-05-02").arg(a.id));
    QVERIFY(second.text().contains("1 screenshot on 2024-05-02."));
    QVERIFY(second.text().contains("\"Screenshot at 09:10"));
}

void TestServerTracking::screenEvents_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("msg");
    QTest::newRow("on") << "/api/app/screen-on"
                        << "1" << 200 << "";
    QTest::newRow("off") << "/api/app/screen-off"
                         << "0" << 200 << "";
    // Zero is within the range but contradicts the path, so the message names the one value that
    // fits. The row with 7 expects the range message instead.
    QTest::newRow("on with status 0") << "/api/app/screen-on"
                                      << "0" << 422 << "The status field must be 1.";
    QTest::newRow("off with status 1") << "/api/app/screen-off"
                                       << "1" << 422 << "The status field must be 0.";
    QTest::newRow("status out of range") << "/api/app/screen-on"
                                         << "7" << 422 << "The status field must be between 0 and 1.";
    QTest::newRow("no status") << "/api/app/screen-off"
                               << "" << 422 << "The status field is required.";
}

void TestServerTracking::screenEvents()
{
    QFETCH(QString, path);
    QFETCH(QString, status);
    QFETCH(int, expected);
    QFETCH(QString, msg);
    ServerHarness h;
    const auto a = h.addEmployee();
    Fields fields{{"user_id", QString::number(a.id)}};
    if (!status.isEmpty())
        fields.append({"status", status});

    const auto r = h.post(path, fields, a.token);
    QCOMPARE(r.status, expected);
    const auto events = h.store().screenEvents(a.id);
    if (expected == 200) {
        QCOMPARE(events.size(), size_t(1));
        QCOMPARE(events[0].screenOn, path.endsWith("screen-on"));
        // The exact match needs the harness clock to stand still between the request and this
        // check.
        QCOMPARE(events[0].at, h.now());
    } else {
        QCOMPARE(QString::fromStdString(r.msg()), msg);
        QVERIFY(events.empty());
    }
}

// The reports 1, 1, 2 must give activeReports 2, idleReports 1 and lastStatus 2, and the refused 3
// must change none of them. No clock is set at first, so the test counts on the harness starting
// on 2024-05-02.
void TestServerTracking::activeStatusIsCountedPerDay()
{
    ServerHarness h;
    const auto a = h.addEmployee();
    const auto uid = QString::number(a.id);
    for (const char *s : {"1", "1", "2"})
        QCOMPARE(h.post("/api/app/get-active-status", {{"user_id", uid}, {"status", s}}, a.token).status, 200);
    const auto bad = h.post("/api/app/get-active-status", {{"user_id", uid}, {"status", "3"}}, a.token);
    QCOMPARE(bad.status, 422);
    QCOMPARE(bad.msg(), std::string("The status field must be between 1 and 2."));

    h.setCompanyNow("2024-05-03T09:00");
    QCOMPARE(h.post("/api/app/get-active-status", {{"user_id", uid}, {"status", "1"}}, a.token).status, 200);

    // The newest day comes first: index 0 is 3 May with its single report, index 1 is 2 May.
    const auto days = h.store().statusDays(a.id);
    QCOMPARE(days.size(), size_t(2));
    QCOMPARE(days[1].day, std::string("2024-05-02"));
    QCOMPARE(days[1].activeReports, 2);
    QCOMPARE(days[1].idleReports, 1);
    QCOMPARE(days[1].lastStatus, 2);
    QCOMPARE(days[0].activeReports, 1);
}

void TestServerTracking::frequencyIsPerUser()
{
    ServerHarness h;
    const auto a = h.addEmployee();
    const auto b = h.addEmployee({}, "laptop-2");
    auto frequency = [&h](const ServerHarness::Account &who) {
        return h.post("/api/app/get-frequency", {{"user_id", QString::number(who.id)}}, who.token);
    };
    auto r = frequency(a);
    QCOMPARE(r.status, 200);
    // The type is checked apart from the value because nlohmann::json treats 10 and 10.0 as equal,
    // so the comparison alone would let a float through.
    QVERIFY(r.json["frequency"].is_number_integer());
    QCOMPARE(r.json["frequency"], 10);

    // Changed in the store while the service runs: the next request must already show it, and the
    // other account must still get 10.
    QVERIFY(h.store().setFrequency(a.id, 2.5));
    r = frequency(a);
    QVERIFY(r.json["frequency"].is_number_float());
    QCOMPARE(r.json["frequency"].get<double>(), 2.5);
    QCOMPARE(frequency(b).json["frequency"], 10);
}

void TestServerTracking::appVersionIsRecorded_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("status");
    QTest::newRow("v1.7") << "v1.7" << 200;
    QTest::newRow("empty") << "" << 422;
    QTest::newRow("markup") << "<b>1</b>" << 422;
    QTest::newRow("too long") << QString(33, '1') << 422;
}

void TestServerTracking::appVersionIsRecorded()
{
    QFETCH(QString, version);
    QFETCH(int, status);
    ServerHarness h;
    const auto a = h.addEmployee();
    const auto r = h.post("/api/app/set-user-app-version",
                          {{"user_id", QString::number(a.id)}, {"app_version", version}}, a.token);
    QCOMPARE(r.status, status);
    // The employee starts without a version, so a refused request must leave the optional empty.
    const auto stored = h.store().employee(a.id)->appVersion;
    if (status == 200)
        QCOMPARE(QString::fromStdString(stored.value()), version);
    else
        QVERIFY(!stored);
}

void TestServerTracking::publishedApplication_data()
{
    QTest::addColumn<QString>("published"); // empty: nothing published
    QTest::addColumn<bool>("activeFlag");
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("active");
    // System 2 is the one the test publishes for, so this is a program of version 1.2 asking about
    // its own system.
    const Fields desktop{{"os", "2"}, {"version", "1.2"}};
    QTest::newRow("nothing published") << "" << true << desktop << 200 << false;
    // The parts must be compared as numbers: 10 is greater than 2, so 1.10 is newer than 1.2.
    // Compared as text, 1.10 would come first and the row would fail.
    QTest::newRow("newer") << "1.10" << true << desktop << 200 << true;
    QTest::newRow("same") << "1.2" << true << desktop << 200 << false;
    QTest::newRow("older") << "1.1.9" << true << desktop << 200 << false;
    QTest::newRow("newer but withdrawn") << "1.3" << false << desktop << 200 << false;
    QTest::newRow("other system") << "1.3" << true << Fields{{"os", "1"}, {"version", "1.2"}} << 200 << false;
    // In the refused rows the active value is not used, because the test returns before comparing
    // it.
    QTest::newRow("no os") << "1.3" << true << Fields{{"version", "1.2"}} << 422 << false;
    QTest::newRow("os in words") << "1.3" << true << Fields{{"os", "mac"}, {"version", "1.2"}} << 422 << false;
    QTest::newRow("no version") << "1.3" << true << Fields{{"os", "2"}} << 422 << false;
}

void TestServerTracking::publishedApplication()
{
    QFETCH(QString, published);
    QFETCH(bool, activeFlag);
    QFETCH(Fields, fields);
    QFETCH(int, status);
    QFETCH(bool, active);
    ServerHarness h;
    const std::string url = "https://downloads.example.com/Presentia.dmg";
    if (!published.isEmpty())
        h.store().publishVersion(2, published.toStdString(), url, activeFlag, h.now());

    const auto r = h.post("/api/get-application", fields); // no Authorization is sent
    QCOMPARE(r.status, status);
    QCOMPARE(r.contentType, QByteArray("application/json"));
    if (status != 200) {
        QVERIFY(!r.msg().empty());
        return;
    }
    QVERIFY(r.json["active"].is_boolean());
    QCOMPARE(r.json["active"].get<bool>(), active);
    // Reading a missing key from a const nlohmann::json object is undefined, so presence is
    // checked first. The url must be sent as null, not left out.
    QVERIFY(r.json.contains("url"));
    // Only rows answered with 200 get here, and in those the first field is os. The url is
    // expected whenever something is published for that system, even with active false, as in the
    // same, older and withdrawn rows.
    if (published.isEmpty() || fields[0].second != "2")
        QVERIFY(r.json["url"].is_null());
    else
        QCOMPARE(r.json["url"].get<std::string>(), url);
}

QTEST_GUILESS_MAIN(TestServerTracking)
#include "tst_server_tracking.moc"
