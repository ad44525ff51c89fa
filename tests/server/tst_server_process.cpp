// The real executable: its administration commands beside a running service, a kill in the
// middle of uploads and the restart after it, and the run script.
#include "console_client.h"
#include "server_harness.h"

#include "crypto.h"
#include "screenshots.h"

#include <QDir>
#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QProcess>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

#include "jpeg_samples.h"
#include <zlib.h>

using namespace presentia::server;
using namespace presentia::server::testing;

namespace {

// What one finished command left behind. The exit code stays at -1 unless the process ended
// normally, so a crash matches neither of the codes expected in these tests, 0 and 2.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs one command to its end and blocks meanwhile. It is used for the short administration
// commands; the long-running serve command is handled by ServerProcess.
Run runServer(const QStringList &args, const QByteArray &input = {})
{
    QProcess p;
    p.start(QStringLiteral(PRESENTIA_SERVER_BIN), args);
    p.waitForStarted();
    if (!input.isEmpty())
        p.write(input);
    // Closing the channel gives the command an end of file on standard input, so one that reads
    // from there does not wait for more.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Port 0 lets the system pick a free port. The socket closes on return, so the port was free a
// moment ago but is not reserved.
int freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Finds the first line that begins with the key and an equals sign. As the match is at the start
// of the line, "id" does not pick up "unique_id=...". The result is empty when the key is absent,
// which callers check.
QString valueOf(const QString &output, const QString &key)
{
    for (const auto &line : output.split('\n'))
        if (line.startsWith(key + "="))
            return line.mid(key.size() + 1);
    return {};
}

// A `serve` process on a data folder, and a client that trusts the folder's CA.
class ServerProcess {
public:
    // Prepares the folder but starts no service. The certificate command must run first, because
    // the path it prints is the CA file that both the client and the raw connections are built
    // with.
    explicit ServerProcess(const QString &dataDir) : dataDir_(dataDir), port_(freePort())
    {
        ca_ = runServer({"init-tls", "--data", dataDir}).out.trimmed();
        client_ = std::make_unique<HttpsClient>(ca_);
    }
    // A failed check returns from the test at once, so the process is ended here. Tests declare
    // their temporary folder before this object, so the folder outlives the process that writes to
    // it.
    ~ServerProcess() { kill(); }

    bool start(const QStringList &extra = {})
    {
        // Under AddressSanitizer freed blocks wait in a quarantine (256 MB by default), which
        // would count as the service's memory in the peak checks; other builds ignore this.
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":quarantine_size_mb=4");
        process_.setProcessEnvironment(env);
        // The free port was released before the service binds it, so a parallel test can take
        // it first; the service then exits, and a fresh port is tried.
        for (int attempt = 0; attempt < 3; ++attempt) {
            process_.start(QStringLiteral(PRESENTIA_SERVER_BIN),
                           QStringList{"serve", "--data", dataDir_, "--port", QString::number(port_)} + extra);
            if (!process_.waitForStarted())
                return false;
            if (QTest::qWaitFor(
                    [this] {
                        return process_.state() == QProcess::NotRunning
                               || client_->get(url("/api/health")).status == 200;
                    },
                    15000)
                && process_.state() == QProcess::Running)
                return true;
            if (process_.state() == QProcess::Running)
                return false;
            qWarning().noquote() << "The service did not start on port" << port_ << ":" << log();
            port_ = freePort();
        }
        return false;
    }
    void kill()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill(); // SIGKILL: no clean shutdown of any kind
            process_.waitForFinished();
        }
    }
    QUrl url(const QString &path) const { return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(port_).arg(path)); }
    HttpsClient &client() { return *client_; }
    int port() const { return port_; }
    std::unique_ptr<RawTls> raw() const { return std::make_unique<RawTls>(port_, ca_); }
    qint64 peakResidentKb() const { return testing::peakResidentKb(process_.processId()); }
    QString log() { return QString::fromUtf8(process_.readAllStandardError()); }

    // Runs the command as a separate process on the same data folder, whether or not the service
    // is running. Results therefore reach the service through the folder and not through its
    // memory.
    Run admin(QStringList args, const QByteArray &input = {})
    {
        args << "--data" << dataDir_;
        return runServer(args, input);
    }

private:
    QString dataDir_;
    QString ca_;
    int port_;
    QProcess process_;
    std::unique_ptr<HttpsClient> client_;
};

// A tiny progressive JPEG whose frame header claims `width` x `height`: the decoder sizes its
// buffers by the claim, whatever little data follows.
QByteArray claimingJpeg(int width, int height)
{
    return withFrameSize(
        encodeJpeg(std::vector<unsigned char>(64 * 64 * 3, 90), 64, 64, TJSAMP_444, 90, TJFLAG_PROGRESSIVE), width,
        height);
}

// Returns the session token, or an empty string for any answer but 200. Tests that care why a
// sign-in failed pass the status pointer.
QString signIn(ServerProcess &s, const QString &uniqueId, const QString &laptop, int *status = nullptr)
{
    const auto r = s.client().post(s.url("/api/login"), {{"userKey", uniqueId}, {"laptopID", laptop}});
    if (status)
        *status = r.status;
    return r.status == 200 ? QString::fromStdString(r.json["token"].get<std::string>()) : QString();
}

} // namespace

class TestServerProcess : public QObject {
    Q_OBJECT

private slots:
    void administrationBesideTheRunningService();
    void usageErrors_data();
    void usageErrors();
    void killDuringUploadsLeavesNothingHalfStored();
    void startUpFinishesRecordedAndDropsUnrecordedUploads();
    void runScriptStartsSeedsAndStops();
    void abuseBeforeAndAfterSignInKeepsMemoryBounded();
    void releaseDownloadsKeepMemoryBounded();
    void thumbnailBombsAndBurstsKeepMemoryBounded();
    void silentUploadsHoldNothingOthersNeed();
    void wrongSignInsAreHeldBack();
    void logsAndListingsCannotBeForged();
};

void TestServerProcess::administrationBesideTheRunningService()
{
    QTemporaryDir dir;
    ServerProcess s(dir.path());
    QVERIFY(s.start());

    const auto added = s.admin({"employee-add", "--email", "sana@example.com", "--name", "Sana", "--father", "Tariq",
                                "--from", "08:00", "--to", "16:30"});
    QCOMPARE(added.exitCode, 0);
    const auto id = valueOf(added.out, "id");
    const auto uniqueId = valueOf(added.out, "unique_id");
    QCOMPARE(id, QString("1"));
    QVERIFY(!uniqueId.isEmpty());

    auto token = signIn(s, uniqueId, "guid-1");
    QVERIFY(!token.isEmpty());

    QCOMPARE(s.admin({"set-frequency", "--user", id, "--minutes", "3"}).exitCode, 0);
    const auto frequency = s.client().post(s.url("/api/app/get-frequency"), {{"user_id", id}}, token);
    QCOMPARE(frequency.json["frequency"], 3);

    QCOMPARE(
        s.admin({"publish", "--os", "2", "--version", "9.9", "--url", "https://example.com/Presentia.dmg"}).exitCode,
        0);
    const auto app = s.client().post(s.url("/api/get-application"), {{"os", "2"}, {"version", "1.2"}});
    QCOMPARE(app.json["active"], true);
    QCOMPARE(app.json["url"], "https://example.com/Presentia.dmg");

    // On the service's clock (UTC+5), before the request is made.
    const QDate made = QDateTime::currentDateTimeUtc().addSecs(5 * 3600).date();
    const auto leave = s.client().post(s.url("/api/shortLeave"), {{"date", "2030-01-15T00:00:00.000"}}, token);
    QCOMPARE(leave.status, 200);
    QCOMPARE(s.admin({"leave-approve", "--leave", QString::number(leave.json["id"].get<int>())}).exitCode, 0);
    // The month's list holds the requests made in it, whatever day they ask for.
    auto monthOf = [&](QDate d) {
        return s.client().post(s.url("/api/user-short-leaves"),
                               {{"month", QString::number(d.month())}, {"year", QString::number(d.year())}}, token);
    };
    auto leaves = monthOf(made);
    if (leaves.json["data"].empty()) // made in the first moment of the next month
        leaves = monthOf(made.addMonths(1));
    QCOMPARE(leaves.json["data"][0]["is_approved"], 1);

    QCOMPARE(
        s.client().post(s.url("/api/app/screenshot"), {{"user_id", id}}, token, {{"desk.png", pngBytes(2048)}}).status,
        200);
    const auto shots = s.admin({"list", "screenshots"});
    QCOMPARE(shots.exitCode, 0);
    QVERIFY(shots.out.contains("desk.png"));
    QVERIFY(shots.out.contains("screenshots/1/"));
    const auto employees = s.admin({"list", "employees"});
    QVERIFY(employees.out.contains("sana@example.com"));
    QVERIFY(!employees.out.contains(uniqueId));

    // A chosen unique ID must be long and varied; a new one read from standard input replaces
    // the old one and ends the sessions opened with it.
    for (const char *weak : {"SANA-NEW-ID\n", "123456789012\n", "aaaaaaaaaaa1\n"}) {
        const auto refused = s.admin({"employee-set", "--user", id, "--unique-id", "-"}, weak);
        QCOMPARE(refused.exitCode, 2);
        QVERIFY2(refused.err.contains("at least 12 letters and digits"), qPrintable(refused.err));
    }
    QCOMPARE(s.client().get(s.url("/api/user-schedule"), token).status, 200);
    QCOMPARE(s.admin({"employee-set", "--user", id, "--unique-id", "-"}, "SANA-NEW-ID-2031\n").exitCode, 0);
    QCOMPARE(s.client().get(s.url("/api/user-schedule"), token).status, 401);
    int status = 0;
    signIn(s, uniqueId, "guid-1", &status);
    QCOMPARE(status, 422);
    QVERIFY(!signIn(s, "SANA-NEW-ID-2031", "guid-1").isEmpty());

    // Releasing the computer ends the session and lets another computer sign in.
    token = signIn(s, "SANA-NEW-ID-2031", "guid-1");
    QCOMPARE(s.admin({"release-device", "--user", id}).exitCode, 0);
    QCOMPARE(s.client().get(s.url("/api/user-schedule"), token).status, 401);
    QVERIFY(!signIn(s, "SANA-NEW-ID-2031", "guid-2").isEmpty());

    for (const char *what : {"attendance", "leaves", "screen-events", "status", "versions"})
        QCOMPARE(s.admin({"list", what}).exitCode, 0);
}

void TestServerProcess::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("frequency zero") << QStringList{"set-frequency", "--user", "1", "--minutes", "0"};
    QTest::newRow("frequency in words") << QStringList{"set-frequency", "--user", "1", "--minutes", "ten"};
    QTest::newRow("plain http download") << QStringList{
        "publish", "--os", "2", "--version", "2.0", "--url", "http://example.com/a.dmg"};
    // An end before the start is a night shift; an end at the start is no schedule.
    QTest::newRow("schedule of no length")
        << QStringList{"employee-add", "--email", "a@b.c", "--from", "09:00", "--to", "09:00"};
    QTest::newRow("no such employee") << QStringList{"release-device", "--user", "42"};
    QTest::newRow("no such leave") << QStringList{"leave-approve", "--leave", "42"};
    QTest::newRow("list nonsense") << QStringList{"list", "passwords"};
}

void TestServerProcess::usageErrors()
{
    QFETCH(QStringList, args);
    QTemporaryDir dir;
    // The folder is empty, so the id 42 in the rows cannot exist. Bad input and an unknown id end
    // alike, with code 2 and one recognisable prefix, which scripts can rely on.
    const auto r = runServer(args << "--data" << dir.path());
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.err.startsWith("presentia-server: "));
}

void TestServerProcess::killDuringUploadsLeavesNothingHalfStored()
{
    QTemporaryDir dir;
    ServerProcess s(dir.path());
    QVERIFY(s.start());
    const auto added = s.admin({"employee-add", "--email", "kill@example.com"});
    const auto id = valueOf(added.out, "id");
    const auto token = signIn(s, valueOf(added.out, "unique_id"), "guid-1");
    QVERIFY(!token.isEmpty());

    // One upload is stalled half-way through its body when the service dies.
    const QByteArray boundary = "stalledBoundary";
    const QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"user_id\"\r\n\r\n"
                            + id.toUtf8() + "\r\n--" + boundary
                            + "\r\nContent-Disposition: form-data; name=\"file[]\"; filename=\"half.png\"\r\n\r\n"
                            + pngBytes(512 * 1024) + "\r\n--" + boundary + "--\r\n";
    QSslSocket stalled;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(dir.path() + "/tls/ca.pem"));
    stalled.setSslConfiguration(ssl);
    stalled.connectToHostEncrypted("127.0.0.1", quint16(s.port()), "localhost");
    QVERIFY(stalled.waitForEncrypted(10000));
    stalled.write("POST /api/app/screenshot HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + token.toUtf8()
                  + "\r\nContent-Type: multipart/form-data; boundary=" + boundary
                  + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body.left(body.size() / 2));
    while (stalled.bytesToWrite() > 0)
        QVERIFY(stalled.waitForBytesWritten(10000));

    // Meanwhile whole uploads keep coming, several at once, from colleagues (one upload at a time
    // each).
    QList<QPair<QByteArray, QByteArray>> colleagues; // id, token
    for (int i = 0; i < 8; ++i) {
        const auto other = s.admin({"employee-add", "--email", QString("kill%1@example.com").arg(i)});
        colleagues.append({valueOf(other.out, "id").toUtf8(),
                           signIn(s, valueOf(other.out, "unique_id"), QString("guid-c%1").arg(i)).toUtf8()});
        QVERIFY(!colleagues.back().second.isEmpty());
    }
    QNetworkAccessManager nam;
    QList<QNetworkReply *> replies;
    auto send = [&](int i) {
        auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart user;
        user.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"user_id\"");
        user.setBody(colleagues[i % colleagues.size()].first);
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file[]\"; filename=\"s%1.png\"").arg(i));
        file.setBody(pngBytes(64 * 1024 + i, char('a' + i % 26)));
        multi->append(user);
        multi->append(file);
        QNetworkRequest req(s.url("/api/app/screenshot"));
        req.setSslConfiguration(ssl);
        req.setRawHeader("Authorization", "Bearer " + colleagues[i % colleagues.size()].second);
        auto *reply = nam.post(req, multi);
        multi->setParent(reply);
        replies.append(reply);
    };
    for (int i = 0; i < 40; ++i)
        send(i);
    // Kill once a few have been accepted, while others are still in flight.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::count_if(replies.begin(), replies.end(),
                                 [](QNetworkReply *r) {
                                     return r->isFinished()
                                            && r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
                                 })
                   >= 5;
        },
        30000));
    s.kill();
    QVERIFY(QTest::qWaitFor(
        [&] { return std::all_of(replies.begin(), replies.end(), [](QNetworkReply *r) { return r->isFinished(); }); },
        30000));
    int accepted = 0;
    for (auto *r : replies)
        accepted += r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    QVERIFY(accepted >= 5);

    // The restarted service opens the database and serves; every accepted upload is there,
    // every record has its whole file and no file is without a record.
    QVERIFY(s.start());
    QCOMPARE(s.client().post(s.url("/api/app/get-active-status"), {{"user_id", id}, {"status", "1"}}, token).status,
             200);
    Store store(databasePath(dir.path().toStdString()));
    const auto rows = store.screenshots(std::nullopt);
    QVERIFY(int(rows.size()) >= accepted);
    QStringList recorded;
    for (const auto &row : rows) {
        const QString path = dir.path() + "/" + QString::fromStdString(row.file);
        QCOMPARE(QFileInfo(path).size(), qint64(row.bytes));
        QVERIFY(QString::fromStdString(row.originalName) != "half.png");
        recorded << path;
    }
    auto onDisk = filesBelow(dir.path() + "/screenshots");
    onDisk.sort();
    recorded.sort();
    QCOMPARE(onDisk, recorded);
    QVERIFY(filesBelow(dir.path() + "/screenshots/.incoming").isEmpty());
}

void TestServerProcess::startUpFinishesRecordedAndDropsUnrecordedUploads()
{
    QTemporaryDir dir;
    const auto data = dir.path().toStdString();
    std::string recordedFile, legacyFile;
    {
        // The state a crash leaves between the record and the move, and before the record.
        Store store(prepareDataDir(data));
        Employee e;
        e.email = "crash@example.com";
        const auto user = store.addEmployee(e, sha256Hex("crash-id"), systemNow());
        ScreenshotFiles files(data);
        // Inside the screenshots folder, so the move into place never crosses file systems.
        QVERIFY(files.incomingFolder().parent_path() == std::filesystem::path(data) / "screenshots" / ".incoming");
        files.writeIncoming("recordedtoken", std::string(pngBytes(300).constData(), 300));
        files.writeIncoming("unrecordedtoken", std::string(pngBytes(200).constData(), 200));
        ScreenshotRow row;
        row.userId = user;
        row.day = "2024-05-02";
        row.token = "recordedtoken";
        row.file = recordedFile = "screenshots/1/2024-05-02/recordedtoken.png";
        row.originalName = "a.png";
        row.bytes = 300;
        row.contentType = "image/png";
        row.receivedAt = systemNow();
        // What an earlier version left in the data folder's own "incoming/": finished too.
        ScreenshotRow legacy = row;
        legacy.token = "legacytoken";
        legacy.file = legacyFile = "screenshots/1/2024-05-02/legacytoken.png";
        legacy.bytes = 250;
        store.addScreenshots({row, legacy});
    }
    QVERIFY(QDir().mkpath(dir.path() + "/incoming"));
    QFile old(dir.path() + "/incoming/legacytoken.part");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write(pngBytes(250));
    old.close();
    QFile stray(dir.path() + "/incoming/not-ours.tmp");
    QVERIFY(stray.open(QIODevice::WriteOnly));
    stray.close();

    ServerProcess s(dir.path());
    QVERIFY(s.start());
    QCOMPARE(QFileInfo(dir.path() + "/" + QString::fromStdString(recordedFile)).size(), qint64(300));
    QCOMPARE(QFileInfo(dir.path() + "/" + QString::fromStdString(legacyFile)).size(), qint64(250));
    QVERIFY(filesBelow(dir.path() + "/incoming").isEmpty());
    QVERIFY(filesBelow(dir.path() + "/screenshots/.incoming").isEmpty());
    QCOMPARE(filesBelow(dir.path() + "/screenshots").size(), 2);
}

void TestServerProcess::runScriptStartsSeedsAndStops()
{
    QTemporaryDir dir;
    const QString script = QStringLiteral(PRESENTIA_SOURCE_DIR "/scripts/reference-service.sh");
    const QString port = QString::number(freePort());
    // The start command returns while the service goes on in the background, so waiting for the
    // script to finish is enough and the service can be used afterwards. The environment variable
    // points the script at the tested executable.
    auto run = [&](const QStringList &args) {
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("PRESENTIA_SERVER_BIN", PRESENTIA_SERVER_BIN);
        p.setProcessEnvironment(env);
        p.start(script, args);
        p.waitForFinished(60000);
        return Run{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                   QString::fromUtf8(p.readAllStandardError())};
    };

    const auto first = run({"start", dir.path() + "/svc", port});
    QCOMPARE(first.exitCode, 0);
    const auto lines = first.out.trimmed().split('\n');
    // The exact count makes a stray line in the output fail here; whoever reads these key=value
    // lines depends on nothing else being printed among them.
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QStringLiteral("BASE_URL=https://127.0.0.1:%1").arg(port));
    // The console on a free port of its own, and its demo administrator's generated password.
    QVERIFY(QRegularExpression(QStringLiteral("^https://127\\.0\\.0\\.1:\\d+/$"))
                .match(valueOf(first.out, "CONSOLE_URL"))
                .hasMatch());
    QVERIFY(!valueOf(first.out, "CONSOLE_URL").contains(QStringLiteral(":%1/").arg(port)));
    const auto consolePassword = valueOf(first.out, "CONSOLE_PASSWORD");
    QVERIFY(consolePassword.size() >= 20);
    const auto ca = valueOf(first.out, "CA_FILE");
    QVERIFY(QDir::isAbsolutePath(ca) && QFile::exists(ca));
    const auto uniqueId = valueOf(first.out, "UNIQUE_ID");
    QVERIFY(!uniqueId.isEmpty());

    HttpsClient client(ca);
    const auto login = client.post(QUrl(valueOf(first.out, "BASE_URL") + "/api/login"),
                                   {{"userKey", uniqueId}, {"laptopID", "guid-run"}});
    QCOMPARE(login.status, 200);

    // Started again it keeps its data and its demo employee.
    const auto second = run({"start", dir.path() + "/svc", port});
    // There was no stop in between, so the script has to cope with a service of its own that is
    // already running on that port.
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(valueOf(second.out, "UNIQUE_ID"), uniqueId);
    QCOMPARE(valueOf(second.out, "CONSOLE_PASSWORD"), consolePassword);
    QCOMPARE(valueOf(second.out, "CONSOLE_URL"), valueOf(first.out, "CONSOLE_URL"));

    QCOMPARE(run({"stop", dir.path() + "/svc"}).exitCode, 0);
    QVERIFY(!QFile::exists(dir.path() + "/svc/server.pid"));
    // Status 0 means that no HTTP answer came at all, so the service has really stopped and not
    // just lost its pid file.
    QCOMPARE(client.get(QUrl(valueOf(first.out, "BASE_URL") + "/api/health")).status, 0);
}

namespace {

QByteArray gzipOfZeros(qint64 size)
{
    // The zeroed struct makes zlib use its own allocation functions. In the next call, 15 is the
    // largest window and adding 16 selects a gzip wrapper instead of a zlib one.
    z_stream z{};
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    // This one block is fed in again and again, so 256 MiB of input never exist in the test's
    // memory. A size that is no multiple of 1 MiB is rounded up.
    const QByteArray zeros(1024 * 1024, '\0');
    QByteArray out;
    char buffer[65536];
    for (qint64 done = 0; done < size; done += zeros.size()) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        z.avail_in = uInt(zeros.size());
        // The last block is marked so that the stream gets its proper end. For 256 MiB that is the
        // 256th one, when 255 MiB are done and this block reaches the size.
        const int flush = done + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean that more is waiting, so deflate is called again. A buffer
        // with room left shows that this block has been used up.
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
}

// Sends `piece` until an answer arrives or `total` bytes went out.
bool sendUntilAnswered(RawTls &c, const QByteArray &piece, qint64 total)
{
    // Polls for an answer before every piece, since the service may refuse long before the total
    // is reached. A chunk of 1 MiB is 1048586 bytes with its framing, so 600 MiB take 600 sends at
    // most.
    for (qint64 sent = 0; sent < total; sent += piece.size()) {
        if (c.readable(0))
            return true;
        if (!c.send(piece))
            return c.readable(1000);
    }
    return c.readable(2000);
}

} // namespace

void TestServerProcess::abuseBeforeAndAfterSignInKeepsMemoryBounded()
{
    QTemporaryDir dir;
    ServerProcess s(dir.path());
    QVERIFY(s.start());
    const auto added = s.admin({"employee-add", "--email", "e@example.com"});
    const auto token = signIn(s, valueOf(added.out, "unique_id"), "guid-1").toUtf8();
    QVERIFY(!token.isEmpty());
    const QByteArray form = "Content-Type: multipart/form-data; boundary=b0undary\r\n";
    const QByteArray auth = "Authorization: Bearer " + token + "\r\n";
    const QByteArray zeros(1024 * 1024, '\0');
    const QByteArray zeroChunk = QByteArray::number(zeros.size(), 16) + "\r\n" + zeros + "\r\n";
    const QByteArray bomb = gzipOfZeros(256LL * 1024 * 1024);
    // Growth over the running service's own peak: the sanitizers' shadow memory and
    // allocator make the starting figure several times larger than a release build's.
    const qint64 base = s.peakResidentKb();
    QVERIFY(base > 0);

    // One case: the head is sent once, then the piece is repeated until the service answers, and
    // the answer must have the given status.
    struct Abuse {
        const char *what;
        QByteArray head;
        QByteArray piece;
        int status;
    };
    const QList<Abuse> abuses = {
        {"600 MB chunked, no token",
         "POST /api/app/screenshot HTTP/1.1\r\nHost: x\r\n" + form + "Transfer-Encoding: chunked\r\n\r\n", zeroChunk,
         401},
        {"gzip bomb, no token",
         "POST /api/officeIn HTTP/1.1\r\nHost: x\r\n" + form
             + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n\r\n",
         bomb, 415},
        {"gzip bomb with a token",
         "POST /api/app/screenshot HTTP/1.1\r\nHost: x\r\n" + auth + form
             + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n\r\n",
         bomb, 415},
        {"64 MB header line", "GET /api/health HTTP/1.1\r\nHost: x\r\nX-Filler: ", QByteArray(1024 * 1024, 'a'), 431},
        // Last, since the peak only grows: this one holds the whole upload limit (48 MiB) before refusing.
        {"600 MB chunked with a token",
         "POST /api/app/screenshot HTTP/1.1\r\nHost: x\r\n" + auth + form + "Transfer-Encoding: chunked\r\n\r\n",
         zeroChunk, 413},
    };
    for (const auto &abuse : abuses) {
        // Each case uses a new connection because the one before it must have been closed by the
        // service after its refusal.
        auto c = s.raw();
        QVERIFY2(c->connected(), abuse.what);
        QVERIFY2(c->send(abuse.head), abuse.what);
        // The same cap of 600 MiB holds for every case, whatever size its label mentions. The
        // cases pass only because the answer comes before the service would have to take it all.
        QVERIFY2(sendUntilAnswered(*c, abuse.piece, 600LL * 1024 * 1024), abuse.what);
        const auto a = c->answer();
        QVERIFY2(a.status == abuse.status, (abuse.what + (": " + a.head)).constData());
        QVERIFY2(c->closedWithin(5000), abuse.what);
        // The peak never falls, so every case is measured against the same base and the growth of
        // the earlier ones is included. The bound of 70 MiB leaves 22 MiB beside one upload of 48
        // MiB.
        const auto peak = s.peakResidentKb();
        qInfo("%s: peak resident %lld kB", abuse.what, peak);
        // At most the upload limit (48 MiB) held once, with working room.
        QVERIFY2(peak - base < 70 * 1024, (abuse.what + QByteArray(": peak kB ") + QByteArray::number(peak) + " from "
                                           + QByteArray::number(base))
                                              .constData());
    }
    QCOMPARE(s.client().get(s.url("/api/health")).status, 200);
}

void TestServerProcess::releaseDownloadsKeepMemoryBounded()
{
    QTemporaryDir dir;
    ServerProcess s(dir.path());
    QVERIFY(s.start());
    // An 8 MB package, published as the release command does it.
    QByteArray package(8 * 1024 * 1024, '\0');
    // The content depends on the position, for example 0 at index 0 and 30 at index 1 (7919 >> 8),
    // so a block sent twice, left out or moved would be noticed. Zeros would hide it.
    for (qsizetype i = 0; i < package.size(); ++i)
        package[i] = char((i * 7919) >> 8);
    const QString file = dir.path() + "/presentia_9.9.9_amd64.deb";
    {
        // The inner block closes the file, and so writes out all of it, before the publishing
        // process reads it.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(package), package.size());
    }
    const auto key = s.admin({"release-key"});
    QCOMPARE(key.exitCode, 0);
    const auto published = s.admin(
        {"publish-release", "--file", file, "--version", "9.9.9", "--notes", "n", "--key", valueOf(key.out, "key")});
    QCOMPARE(published.exitCode, 0);
    // The published name is taken from the command's output: what follows "releases/" up to the
    // next space.
    const QString name = published.out.section("releases/", 1).section(' ', 0, 0);
    QVERIFY(!name.isEmpty());
    // The head is left open without its final empty line, so the first request can add a Range
    // line while the slow readers just end it.
    const QByteArray get = "GET /releases/" + name.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    const qint64 base = s.peakResidentKb();
    QVERIFY(base > 0);

    // Two thousand ranges in one request: the whole file once, as a plain answer.
    QByteArray ranges = "Range: bytes=0-";
    // With the first one this makes 2000 ranges, each asking for the whole file. Served literally
    // they would come to 2000 times 8 MiB, over 15 GiB, from a header line of 6012 bytes.
    for (int i = 1; i < 2000; ++i)
        ranges += ",0-";
    auto c = s.raw();
    QVERIFY(c->send(get + ranges + "\r\n\r\n"));
    const auto whole = c->answer(30000);
    QCOMPARE(whole.status, 200);
    QCOMPARE(whole.body.size(), package.size());
    QVERIFY(whole.body == package);
    QVERIFY(s.peakResidentKb() - base < 64 * 1024);

    // Sixty-four readers who take nothing: the service stays responsive and small.
    std::vector<std::unique_ptr<RawTls>> slow;
    // If the service held a copy of the file for each reader, 64 times 8 MiB would be 512 MiB,
    // eight times the growth allowed below.
    for (int i = 0; i < 64; ++i) {
        slow.push_back(s.raw());
        QVERIFY(slow.back()->connected());
        QVERIFY(slow.back()->send(get + "\r\n"));
    }
    // Gives the service time to fill what the connections will take, so that the requests below
    // are timed while all 64 downloads are stuck.
    QTest::qWait(500);
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(s.client().get(s.url("/api/health")).status, 200);
        QVERIFY2(timer.elapsed() < 1000, QByteArray::number(timer.elapsed()));
    }
    const auto peak = s.peakResidentKb();
    QVERIFY2(peak - base < 64 * 1024, (QByteArray::number(peak) + " kB from " + QByteArray::number(base)).constData());
    // A slow reader still gets the whole file, byte for byte.
    const auto late = slow.front()->answer(30000);
    QCOMPARE(late.status, 200);
    QVERIFY(late.body == package);
}

void TestServerProcess::thumbnailBombsAndBurstsKeepMemoryBounded()
{
    QTemporaryDir dir;
    ServerProcess s(dir.path());
    const int consolePort = freePort();
    QVERIFY(s.start({"--console-port", QString::number(consolePort)}));
    const auto added = s.admin({"employee-add", "--email", "e@example.com"});
    const auto employee = valueOf(added.out, "id");
    const auto token = signIn(s, valueOf(added.out, "unique_id"), "guid-1");
    QVERIFY(!token.isEmpty());
    QCOMPARE(s.admin({"console-user-add", "--email", "approver@office.example", "--role", "approver"},
                     "a long enough password\n")
                 .exitCode,
             0);
    // In the approver's team, set as an administrator would.
    QCOMPARE(s.admin({"employee-set", "--user", employee, "--manager", "Approver@office.example"}).exitCode, 0);
    // 704 bytes claiming 16384 x 8192, and eight pictures within the limits that each need
    // about 76 MB of the decoder: uploaded as screenshots, as any client could.
    const QByteArray bomb = claimingJpeg(16384, 8192);
    QList<FilePart> files = {{"bomb.jpg", bomb, "image/jpeg"}};
    for (int i = 0; i < 8; ++i)
        files.push_back({QStringLiteral("heavy-%1.jpg").arg(i), claimingJpeg(3500, 3500), "image/jpeg"});
    QCOMPARE(s.client().post(s.url("/api/app/screenshot"), {{"user_id", employee}}, token, files).status, 200);
    QString bombId;
    QStringList heavyIds;
    for (const auto &line : s.admin({"list", "screenshots"}).out.split('\n').mid(1)) {
        const auto cells = line.split('\t');
        if (cells.size() < 7)
            continue;
        (cells[6] == "bomb.jpg" ? bombId : heavyIds.emplaceBack()) = cells[0];
    }
    QVERIFY(!bombId.isEmpty());
    QCOMPARE(heavyIds.size(), 8);

    const QString ca = dir.path() + "/tls/ca.pem";
    ConsoleClient approver(consolePort, ca);
    QCOMPARE(approver.signIn("approver@office.example", "a long enough password").status, 303);
    const QByteArray cookie = "Cookie: presentia_console=" + approver.cookies.value("presentia_console") + "\r\n";
    const qint64 base = s.peakResidentKb();
    QVERIFY(base > 0);

    // The bomb's header is read before any decode: no thumbnail, and nothing held for it.
    QCOMPARE(approver.get("/screenshot?id=" + bombId + "&size=thumb").status, 404);
    qInfo("bomb: peak resident %lld kB from %lld", s.peakResidentKb(), base);
    QVERIFY(s.peakResidentKb() - base < 16 * 1024);

    // Eight slots asked for at once, as a page of them does: two decodes at a time, each within
    // the decoder's cap, whatever number of workers would take them.
    std::vector<std::unique_ptr<RawTls>> connections;
    for (int i = 0; i < 8; ++i) {
        connections.push_back(std::make_unique<RawTls>(consolePort, ca));
        QVERIFY(connections.back()->connected());
    }
    for (int i = 0; i < 8; ++i)
        QVERIFY(connections[size_t(i)]->send("GET /screenshot?id=" + heavyIds[i].toUtf8()
                                             + "&size=thumb HTTP/1.1\r\nHost: x\r\n" + cookie + "\r\n"));
    for (auto &c : connections) {
        const auto a = c->answer(30000);
        QCOMPARE(a.status, 200);
        QVERIFY(a.body.startsWith("\xFF\xD8"));
    }
    const auto peak = s.peakResidentKb();
    qInfo("eight thumbnails at once: peak resident %lld kB from %lld", peak, base);
    QVERIFY2(peak - base < 240 * 1024, QByteArray::number(peak - base));
    QCOMPARE(s.client().get(s.url("/api/health")).status, 200);
}

void TestServerProcess::silentUploadsHoldNothingOthersNeed()
{
    QTemporaryDir dir;
    ServerProcess s(dir.path());
    QVERIFY(s.start());
    QList<QByteArray> tokens;
    QStringList ids;
    for (int i = 0; i < 6; ++i) {
        const auto added = s.admin({"employee-add", "--email", QString("e%1@example.com").arg(i)});
        ids << valueOf(added.out, "unique_id");
    }
    for (int i = 0; i < 5; ++i)
        tokens << signIn(s, ids[i], QString("guid-%1").arg(i)).toUtf8();
    const QByteArray form = "Content-Type: multipart/form-data; boundary=b0undary\r\n";
    auto upload = [&](const QByteArray &token) {
        return "POST /api/app/screenshot HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n" + form
               + "Content-Length: " + QByteArray::number(48 * 1024 * 1024 - 1) + "\r\n\r\n";
    };

    // Four employees each start the largest upload, send a part of it early and fall silent:
    // together they declared the whole upload budget, but hold only what they sent.
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<RawTls>> silent;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(s.raw());
        QVERIFY(silent.back()->send(upload(tokens[i]) + QByteArray(4 * 1024 * 1024, 'x')));
    }
    // One of them cannot start a second one...
    auto second = s.raw();
    QVERIFY(second->send(upload(tokens[0])));
    QCOMPARE(second->answer().status, 503);
    // ...but a fifth employee's screenshot goes through, and small requests never wait behind
    // uploads.
    QCOMPARE(s.client()
                 .post(s.url("/api/app/screenshot"), {{"user_id", "5"}}, tokens[4], {{"early.png", pngBytes(2048)}})
                 .status,
             200);
    QVERIFY(!signIn(s, ids[5], "guid-5").isEmpty());
    QCOMPARE(
        s.client().post(s.url("/api/app/get-active-status"), {{"user_id", "5"}, {"status", "1"}}, tokens[4]).status,
        200);
    QVERIFY2(timer.elapsed() < 5000, QByteArray::number(timer.elapsed()));

    // The early bytes bought no time: without progress they are cut off, and the budget is free.
    for (auto &c : silent) {
        const auto a = c->answer(30000);
        QCOMPARE(a.status, 408);
    }
    QVERIFY2(timer.elapsed() < 25000, QByteArray::number(timer.elapsed()));
    QCOMPARE(s.client()
                 .post(s.url("/api/app/screenshot"), {{"user_id", "5"}}, tokens[4], {{"desk.png", pngBytes(2048)}})
                 .status,
             200);
    QVERIFY(s.admin({"list", "screenshots"}).out.contains("desk.png"));
}

void TestServerProcess::wrongSignInsAreHeldBack()
{
    QTemporaryDir dir;
    ServerProcess s(dir.path());
    QVERIFY(s.start());
    const auto added = s.admin({"employee-add", "--email", "e@example.com"});
    const auto uniqueId = valueOf(added.out, "unique_id");
    int wrong = 0;
    int held = 0;
    std::string message;
    for (int i = 0; i < 200; ++i) {
        // Every guess uses a different key, so a limit counted for each key on its own would never
        // be reached; these attempts have to be counted together.
        const auto r = s.client().post(s.url("/api/login"),
                                       {{"userKey", QString("GUESS-%1-0000-0000").arg(i)}, {"laptopID", "guid-1"}});
        // A 422 means that the key was looked up and found wrong, a 429 that the attempt was held
        // back. Any other status ends the test.
        if (r.status == 422)
            ++wrong;
        else if (r.status == 429) {
            ++held;
            message = r.msg();
        } else
            QFAIL(qPrintable(QString("unexpected %1").arg(r.status)));
    }
    // A handful of guesses were answered; the rest were held back with a message to show.
    QVERIFY2(wrong <= 30, QByteArray::number(wrong));
    QCOMPARE(wrong + held, 200);
    // Searching from position 0 only checks how the text begins, as the waiting time after it
    // varies. If nothing was held back, the message is empty and this fails.
    QVERIFY2(message.rfind("Too many sign-in attempts. Please try again in ", 0) == 0, message.c_str());

    // The right one waits its turn like any other from that address, then is accepted.
    int status = 0;
    signIn(s, uniqueId, "guid-1", &status);
    // While attempts are held back the right key gets the same 429 as a wrong one, so the answer
    // does not tell whether a key is valid.
    QCOMPARE(status, 429);
    QString token;
    // Repeats the sign-in until it works. The attempts refused on the way must not push the moment
    // further out, or the 20 seconds would pass without success.
    QVERIFY(QTest::qWaitFor(
        [&] {
            token = signIn(s, uniqueId, "guid-1", &status);
            return !token.isEmpty();
        },
        20000));
    QCOMPARE(s.client().get(s.url("/api/user-schedule"), token).status, 200);
}

void TestServerProcess::logsAndListingsCannotBeForged()
{
    QTemporaryDir dir;
    ServerProcess s(dir.path());
    QVERIFY(s.start({"--log-requests"}));
    const auto added = s.admin({"employee-add", "--email", "e@example.com", "--name", "Line\tBreaker"});
    const auto token = signIn(s, valueOf(added.out, "unique_id"), "guid-1");
    const auto leave = s.client().post(
        s.url("/api/shortLeave"),
        {{"type", "4"}, {"start_date", "2030-01-15"}, {"end_date", "2030-01-15"}, {"reason", "sick\n99\t1\tforged"}},
        token);
    QCOMPARE(leave.status, 200);

    const auto leaves = s.admin({"list", "leaves"});
    QCOMPARE(leaves.exitCode, 0);
    const auto lines = leaves.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].endsWith("sick\\x0a99\\x091\\x09forged"), qPrintable(lines[1]));
    const auto employees = s.admin({"list", "employees"}).out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(employees.size(), 2);
    QCOMPARE(employees[1].split('\t').size(), employees[0].split('\t').size());
    QVERIFY(employees[1].contains("Line\\x09Breaker"));

    auto c = s.raw();
    QVERIFY(c->send("GET /api/x%0a2030-01-01T00:00:00.000000Z%20FORGED%0d HTTP/1.1\r\nHost: x\r\n\r\n"));
    QCOMPARE(c->answer().status, 404);
    QString log;
    QVERIFY(QTest::qWaitFor(
        [&] {
            log += s.log();
            // " 404": a bare "404" also turns up in the time stamps.
            return log.contains(" 404");
        },
        3000));
    QVERIFY2(log.contains("GET /api/x\\x0a2030-01-01T00:00:00.000000Z FORGED\\x0d 404"), qPrintable(log));
    for (const auto &line : log.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(!line.startsWith("2030"), qPrintable(line));
}

// Supplies the main function with an event loop but no display, which the network client and the
// waiting helpers need.
QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_server_process.moc"
