#include "Service/OfficeServices/office_repository.h"
#include "Service/Update/appcast.h"
#include "Service/Update/ed25519.h"
#include "Service/Update/server_version.h"
#include "Service/Update/updater.h"
#include "Service/Update/version_compare.h"
#include "Support/settings.h"
#include "Service/Update/deb_package.h"
#include "support/backend_fixture.h"
#include "support/deb_builder.h"
#include "support/fake_process_runner.h"
#include "support/log_capture.h"
#include "support/update_signing.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One release as it is written into a test feed. Tests fill it by position, as in {"1.1.0", url,
// size, signature}, so the order of the fields matters. Nothing is validated here, which lets a
// row describe a release the updater must refuse.
struct FeedItem {
    QString version;
    QString url;
    // Without a value the length attribute is left out altogether, which is not the same as
    // writing a length of 0.
    std::optional<qint64> length;
    QString signature; // empty: no signature attribute
    QString notes = QStringLiteral("Faster start.");
};

// Escapes &, <, > and the double quote, so that a value cannot end its attribute early or break
// the XML: a&b is written as "a&amp;b".
QString quoted(const QString &v) { return QLatin1Char('"') + v.toHtmlEscaped() + QLatin1Char('"'); }

// Writes the items in the order given, which the "out of order" row depends on. Version and notes
// go in unescaped, so they must be harmless as XML text, and notes must not contain the sequence
// that closes a CDATA section.
QByteArray appcast(const QList<FeedItem> &items)
{
    QString xml = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
        "<channel><title>Presentia</title>");
    for (const FeedItem &i : items) {
        // The same text goes into both version elements, so what a test expects to see offered
        // does not depend on which of the two is shown.
        xml += QStringLiteral("<item><title>Presentia ") + i.version + QStringLiteral("</title>")
               + QStringLiteral("<sparkle:version>") + i.version + QStringLiteral("</sparkle:version>")
               + QStringLiteral("<sparkle:shortVersionString>") + i.version
               + QStringLiteral("</sparkle:shortVersionString>")
               + QStringLiteral("<pubDate>Tue, 15 Dec 2026 10:00:00 +0000</pubDate>")
               + QStringLiteral("<description><![CDATA[") + i.notes + QStringLiteral("]]></description>")
               + QStringLiteral("<enclosure url=") + quoted(i.url)
               + (i.length ? QStringLiteral(" length=") + quoted(QString::number(*i.length)) : QString())
               + QStringLiteral(" type=\"application/vnd.debian.binary-package\"")
               + (i.signature.isEmpty() ? QString() : QStringLiteral(" sparkle:edSignature=") + quoted(i.signature))
               + QStringLiteral("/></item>");
    }
    xml += QStringLiteral("</channel></rss>\n");
    return xml.toUtf8();
}

// The face of the updater as a person would use it: accepts or declines every offer.
struct RecordingUi : UpdateUi {
    // A test that must stop at the offer sets this to false before it calls check(); left true,
    // check() goes on to the download and the install.
    bool accept = true;
    QStringList offered;
    QList<AppcastItem> items;
    // Pairs of bytes received and total, in the order they were reported.
    QList<QPair<qint64, qint64>> progressed;
    // Pairs of the handed-over flag and the message shown. A list rather than the last value, so a
    // test can tell one report from none or two.
    QList<QPair<bool, QString>> finishes;
    // Records the item before answering and never suspends, so the caller has its answer as soon
    // as it awaits the offer.
    QCoro::Task<bool> offer(AppcastItem item) override
    {
        offered << item.displayVersion();
        items << item;
        co_return accept;
    }
    void progress(qint64 received, qint64 total) override { progressed.append({received, total}); }
    void finished(bool handedOver, QString message) override { finishes.append({handedOver, message}); }
};

// Counts lines, not occurrences: a line that holds the text twice counts once. Tests compare the
// result with 1, so that a message logged twice fails as well as one that is missing.
int linesWith(const LogCapture &log, const QString &needle)
{
    int n = 0;
    for (const QString &l : log.lines())
        n += l.contains(needle) ? 1 : 0;
    return n;
}

// A real package of the release the feed offers; made once, in initTestCase.
QByteArray kPackage;

// The installer as the system runs it: it reads the package file it is given when it starts,
// after whatever else happened in the meantime (`meanwhile`).
struct InstallerRunner : FakeProcessRunner {
    std::function<QCoro::Task<void>()> meanwhile;
    QByteArray handed;         // the bytes of the file handed over, as read when the installer ran
    int handedFolderMode = -1; // the mode of the folder it lay in
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override
    {
        calls.append({program, arguments});
        if (meanwhile)
            co_await meanwhile();
        const QString file = arguments.value(arguments.size() - 1);
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            handed = f.readAll();
        struct stat info {};
        if (::lstat(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &info) == 0)
            handedFolderMode = int(info.st_mode & 07777);
        co_return answer;
    }
};

// A stand-in for pkexec: a real program that says what pkexec says and ends as it ends.
QString installerScript(const QString &folder, const QByteArray &says, int exitCode)
{
    const QString path = folder + QStringLiteral("/installer");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("#!/bin/sh\nprintf '%s' '" + says + "' >&2\nexit " + QByteArray::number(exitCode) + "\n");
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

} // namespace

class TestUpdate : public QObject {
    Q_OBJECT
    std::unique_ptr<BackendFixture> _f;
    std::unique_ptr<QTemporaryDir> _docs;
    std::shared_ptr<InstallerRunner> _runner;
    std::shared_ptr<RecordingUi> _ui;
    // Lives as long as the test object, not for one row only. Signatures made in a _data function
    // must still match the public key given to an updater created after a later init.
    SigningKey _key;

    // An empty publicKey stands for a build without a key. The installer is left empty, and the
    // tests that use this expect pkexec with apt-get on Debian-family systems.
    std::shared_ptr<Updater> makeUpdater(const QString &running, const QString &publicKey)
    {
        // The folder's path is copied into the lambda, so the updater holds no reference to _docs,
        // which cleanup destroys.
        auto u = std::make_shared<Updater>(UpdaterOptions{.publicKey = publicKey,
                                                          .runningVersion = running,
                                                          .downloadDirectory = [d = _docs->path()] { return d; },
                                                          .runner = _runner,
                                                          .ui = _ui,
                                                          .installer = {}});
        // Waits until the feed address is set, so that a check() started right afterwards already
        // uses it.
        waitForTask(u->setFeedURL(_f->peer->baseUrl() + QStringLiteral("/appcast.xml")));
        return u;
    }
    std::shared_ptr<Updater> makeUpdater(const QString &running)
    {
        return makeUpdater(running, _key.publicKeyBase64());
    }
    // Needs the running peer for its address, so it works in test bodies but not in _data
    // functions.
    QString packageUrl() const { return _f->peer->baseUrl() + QStringLiteral("/files/presentia_1.1.0.deb"); }
    // Where the updater is expected to store a release. The version here is the one from the feed,
    // even when the package itself holds another. It fits only versions that packageFileName
    // leaves unchanged.
    QString downloaded(const QString &version) const
    {
        return _docs->path() + QStringLiteral("/updates/presentia_") + version + QStringLiteral(".deb");
    }

    // Installs one release of `packageBytes` offered as 1.1.0 to a program running 1.0.7.
    Updater::Outcome installOffered(const QByteArray &packageBytes)
    {
        // Uses the path that init already scripted with kPackage, so that these bytes are served
        // instead.
        _f->peer->script("GET", "/files/presentia_1.1.0.deb",
                         Scripted::text(200, packageBytes, "application/vnd.debian.binary-package"));
        auto updater = makeUpdater(QStringLiteral("1.0.7"));
        // Length and signature are made from the very bytes being served, so both match. Whatever
        // is refused after that is refused for what the package contains.
        const auto feed = Appcast::parse(
            appcast({{"1.1.0", packageUrl(), packageBytes.size(), _key.signBase64(packageBytes)}}));
        // Goes straight to install(), so no feed is fetched and no offer is made.
        return waitForTask(updater->install(feed->items[0]));
    }

private Q_SLOTS:
    // Runs before any _data function, several of which sign or measure kPackage. When it fails
    // QtTest runs none of the tests, so they need not check for an empty package themselves.
    void initTestCase()
    {
        kPackage = buildDeb(QStringLiteral("1.1.0-1"));
        QVERIFY2(!kPackage.isEmpty(), "dpkg-deb could not build a package");
    }

    void init()
    {
        _f = std::make_unique<BackendFixture>();
        _docs = std::make_unique<QTemporaryDir>();
        _runner = std::make_shared<InstallerRunner>();
        _ui = std::make_shared<RecordingUi>();
        _f->peer->script("GET", "/files/presentia_1.1.0.deb",
                         Scripted::text(200, kPackage, "application/vnd.debian.binary-package"));
    }
    void cleanup()
    {
        _f.reset();
        _docs.reset();
    }

    // The order column is 1 when a is the later version, -1 when b is, and 0 when they are equal.
    void versionsCompareNumberByNumber_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("10 after 9") << "1.10"
                                    << "1.9" << 1;
        QTest::newRow("missing part is 0") << "1.2"
                                           << "1.2.0" << 0;
        // Compared as text, "1.0.7" would come after "1.0.10", because 7 sorts after 1. Compared
        // as numbers, 7 is less than 10, hence -1.
        QTest::newRow("third part") << "1.0.7"
                                    << "1.0.10" << -1;
        QTest::newRow("major wins") << "2"
                                    << "1.99.99" << 1;
        QTest::newRow("leading zeros") << "1.02"
                                       << "1.2" << 0;
        // The second part has 30 digits, while the largest 64-bit number has 20. Converting the
        // parts to integers would overflow, so they have to be compared without that.
        QTest::newRow("longer than 64 bits") << "1.123456789012345678901234567890"
                                             << "1.9" << 1;
    }
    void versionsCompareNumberByNumber()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(compareVersions(a, b), order);
        // Swapping the two must exactly negate the result. QCOMPARE is strict here:
        // compareVersions has to return -1, 0 or 1, not just a number with the right sign.
        QCOMPARE(compareVersions(b, a), -order);
    }

    // An empty "offered" means that no offer may appear, as for a feed that holds only the running
    // version or an older one.
    void offersTheNewestItemNewerThanTheRunningVersion_data()
    {
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<QString>("running");
        QTest::addColumn<QString>("offered");
        QTest::newRow("newer") << QStringList{"1.1.0"} << "1.0.7"
                               << "1.1.0";
        QTest::newRow("equal") << QStringList{"1.0.7"} << "1.0.7"
                               << "";
        QTest::newRow("older") << QStringList{"1.0.6"} << "1.0.7"
                               << "";
        // The newest release is neither first nor last, so taking either end of the feed would
        // fail here.
        QTest::newRow("out of order") << QStringList{"1.1.0", "1.3.0", "0.9", "1.2.0"} << "1.0.7"
                                      << "1.3.0";
        // As text "1.9.0" sorts after "1.10.0"; as numbers 10 is greater than 9, so 1.10.0 is the
        // one to offer.
        QTest::newRow("numeric not textual") << QStringList{"1.9.0", "1.10.0"} << "1.8"
                                             << "1.10.0";
    }
    void offersTheNewestItemNewerThanTheRunningVersion()
    {
        QFETCH(QStringList, versions);
        QFETCH(QString, running);
        QFETCH(QString, offered);
        QList<FeedItem> items;
        // All items share one address, length and signature, so the version alone can decide which
        // is offered.
        for (const QString &v : versions)
            items.append({v, packageUrl(), kPackage.size(), _key.signBase64(kPackage)});
        _f->peer->script("GET", "/appcast.xml", Scripted::text(200, appcast(items), "application/rss+xml"));
        // Declining ends the check at the offer, which keeps the download and the installer out of
        // this test.
        _ui->accept = false;
        auto updater = makeUpdater(running);
        waitForTask(updater->check());
        QCOMPARE(_f->peer->count("/appcast.xml"), 1);
        // Compares the whole list: a feed with several newer releases leads to one offer, not one
        // for each.
        QCOMPARE(_ui->offered, offered.isEmpty() ? QStringList() : QStringList{offered});
        // The notes must arrive without their CDATA wrapping.
        if (!offered.isEmpty())
            QCOMPARE(_ui->items[0].description, QStringLiteral("Faster start."));
        // Declined or nothing to offer: nothing downloaded, nothing run.
        QCOMPARE(_f->peer->count("/files/presentia_1.1.0.deb"), 0);
        QVERIFY(_runner->calls.isEmpty());
        // Declining, or having nothing to offer, is not an outcome the person is told about.
        QVERIFY(_ui->finishes.isEmpty());
    }

    void aFeedThatIsNotAnAppcastShowsNothing_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("plain text") << QByteArray("no feed here") << QByteArray("text/plain");
        QTest::newRow("json") << QByteArray("{\"items\":[]}") << QByteArray("application/json");
        QTest::newRow("html") << QByteArray("<html><body>Maintenance</body></html>") << QByteArray("text/html");
        // The first 200 bytes end inside the first item, so the XML is never closed, although the
        // feed starts correctly and announces a version far above the running one.
        QTest::newRow("cut off") << appcast({{"9.0", "https://x/y.deb", 1, "c2ln"}}).left(200)
                                 << QByteArray("application/rss+xml");
    }
    void aFeedThatIsNotAnAppcastShowsNothing()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        _f->peer->script("GET", "/appcast.xml", Scripted::text(200, body, type));
        auto updater = makeUpdater(QStringLiteral("1.0.7"));
        waitForTask(updater->check());
        // Shows that the feed was really fetched, so the silence checked below comes from its
        // content and not from a check that never ran.
        QCOMPARE(_f->peer->count("/appcast.xml"), 1);
        QVERIFY(_ui->offered.isEmpty());
        // A bad feed is not reported to the person as a failed update.
        QVERIFY(_ui->finishes.isEmpty());
        QVERIFY(_runner->calls.isEmpty());
    }

    // Without a key no package could be verified, so the feed is not even requested. Version 9.0
    // is far newer than 1.0.7, so only the missing key can hold the offer back.
    void withoutAPublicKeyTheCheckIsSkipped()
    {
        _f->peer->script("GET", "/appcast.xml",
                         Scripted::text(200, appcast({{"9.0", packageUrl(), 1, "c2ln"}}), "application/rss+xml"));
        // Created before the updater, so that it catches everything the check logs.
        LogCapture log;
        auto updater = makeUpdater(QStringLiteral("1.0.7"), QString());
        waitForTask(updater->check());
        QCOMPARE(_f->peer->count("/appcast.xml"), 0);
        QVERIFY(_ui->offered.isEmpty());
        QCOMPARE(linesWith(log, QStringLiteral("Update check skipped")), 1);
    }

    // Only a package whose length and signature match reaches the installer.
    void onlyAVerifiedPackageIsHandedToTheInstaller_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<qint64>("length"); // -1: none given
        QTest::addColumn<QString>("signature");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<int>("downloads");
        const QString sig = _key.signBase64(kPackage);
        const qint64 size = kPackage.size();
        const QString https = QStringLiteral("https://127.0.0.1:%1/files/presentia_1.1.0.deb");
        QTest::newRow("verified") << https << size << sig << true << 1;
        QTest::newRow("verified, no length given") << https << qint64(-1) << sig << true << 1;
        QTest::newRow("signature of other bytes") << https << size << _key.signBase64(kPackage + "x") << false << 1;
        QTest::newRow("signature of another key") << https << size << SigningKey().signBase64(kPackage) << false << 1;
        QTest::newRow("no signature") << https << size << QString() << false << 0;
        QTest::newRow("signature not base64") << https << size << QStringLiteral("not*base64") << false << 0;
        QTest::newRow("signature too short")
            << https << size << QString::fromLatin1(QByteArray(32, 's').toBase64()) << false << 0;
        QTest::newRow("length mismatch") << https << size + 1 << sig << false << 1;
        QTest::newRow("enclosure on http")
            << QStringLiteral("http://127.0.0.1:%1/files/presentia_1.1.0.deb") << size << sig << false << 0;
    }
    void onlyAVerifiedPackageIsHandedToTheInstaller()
    {
        if (!QFile::exists(QStringLiteral("/etc/debian_version")))
            QSKIP("the package installer is apt on Debian-family systems");
        QFETCH(QString, url);
        QFETCH(qint64, length);
        QFETCH(QString, signature);
        QFETCH(bool, verified);
        QFETCH(int, downloads);
        FeedItem item{"1.1.0", url.arg(_f->peer->port()), std::nullopt, signature};
        if (length >= 0)
            item.length = length;
        _f->peer->script("GET", "/appcast.xml", Scripted::text(200, appcast({item}), "application/rss+xml"));
        LogCapture log;
        auto updater = makeUpdater(QStringLiteral("1.0.7"));
        waitForTask(updater->check());
        QCOMPARE(_ui->offered, QStringList{"1.1.0"});
        QCOMPARE(_f->peer->count("/files/presentia_1.1.0.deb"), downloads);
        QCOMPARE(_ui->finishes.size(), 1);
        QCOMPARE(_ui->finishes[0].first, verified);
        if (verified) {
            QCOMPARE(_runner->calls.size(), 1);
            QCOMPARE(_runner->calls[0].program, QStringLiteral("pkexec"));
            // apt reads a copy of its own, in a folder made for it alone and gone afterwards.
            const QStringList arguments = _runner->calls[0].arguments;
            QCOMPARE(arguments.mid(0, 3), (QStringList{"apt-get", "install", "-y"}));
            const QString handed = arguments.value(3);
            QVERIFY2(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(_docs->path())
                                        + QStringLiteral("/install-[^/]+/presentia_1\\.1\\.0\\.deb$"))
                         .match(handed)
                         .hasMatch(),
                     qPrintable(handed));
            QCOMPARE(_runner->handed, kPackage);
            QCOMPARE(_runner->handedFolderMode, 0700);
            QVERIFY(!QFileInfo::exists(QFileInfo(handed).absolutePath()));
            QFile file(downloaded(QStringLiteral("1.1.0")));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), kPackage);
            QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                     QFileDevice::Permissions());
            QCOMPARE(linesWith(log, QStringLiteral("Update refused")), 0);
            // The bar follows the bytes as they arrive.
            QVERIFY(_ui->progressed.contains(qMakePair(qint64(kPackage.size()), qint64(kPackage.size()))));
        } else {
            QVERIFY(_runner->calls.isEmpty());
            QVERIFY(!QFile::exists(downloaded(QStringLiteral("1.1.0"))));
            QCOMPARE(linesWith(log, QStringLiteral("Update refused")), 1);
            QCOMPARE(_ui->finishes[0].second,
                     QStringLiteral("The update could not be verified, so it was not installed."));
        }
    }

    void aFailedDownloadInstallsNothing()
    {
        // Takes the place of the good package that init scripted.
        _f->peer->script("GET", "/files/presentia_1.1.0.deb", Scripted::json(404, Json{{"msg", "gone"}}));
        _f->peer->script("GET", "/appcast.xml",
                         Scripted::text(200,
                                        appcast({{"1.1.0", packageUrl(), kPackage.size(), _key.signBase64(kPackage)}}),
                                        "application/rss+xml"));
        auto updater = makeUpdater(QStringLiteral("1.0.7"));
        // The outcome is failed, not refused: no package arrived that could be judged. The parsed
        // feed is a temporary, which lives until the end of the whole expression and so outlasts
        // the wait.
        QCOMPARE(waitForTask(updater->install(
                     Appcast::parse(appcast({{"1.1.0", packageUrl(), kPackage.size(), _key.signBase64(kPackage)}}))
                         ->items[0])),
                 Updater::Outcome::failed);
        QVERIFY(_runner->calls.isEmpty());
        QVERIFY(!QFile::exists(downloaded(QStringLiteral("1.1.0"))));
    }

    // A version text from the feed never leaves the download folder.
    void packageFileNameStaysInItsFolder_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "1.1.0"
                               << "presentia_1.1.0.deb";
        // Falls back to a fixed name instead of using what is left of the text.
        QTest::newRow("climbing") << "../../etc/x"
                                  << "presentia_update.deb";
        // The version text is 1/2\3; both kinds of separator are dropped and 123 remains.
        QTest::newRow("separators dropped") << "1/2\\3"
                                            << "presentia_123.deb";
    }
    void packageFileNameStaysInItsFolder()
    {
        QFETCH(QString, version);
        QFETCH(QString, name);
        AppcastItem item;
        item.version = version;
        QCOMPARE(Updater::packageFileName(item), name);
    }

    // The package's own control data decides, not the feed: a well-signed older release is
    // never installed over a newer one.
    void onlyAPackageNewerThanTheRunningOneIsInstalled_data()
    {
        // Every package is offered as 1.1.0 with a matching signature and length, so only the
        // version inside it, or its being unreadable, separates the rows.
        QTest::addColumn<QByteArray>("package");
        QTest::addColumn<bool>("installed");
        // Part of the expected refusal message; empty where the package is accepted.
        QTest::addColumn<QString>("why");
        QTest::newRow("newer, gzip") << buildDeb(QStringLiteral("1.1.0-1")) << true << "";
        // The control data of a package may be compressed in different ways. This row and its
        // neighbours make sure the version is found in each of the three.
        QTest::newRow("newer, xz") << buildDeb(QStringLiteral("1.1.0-1"), QStringLiteral("xz")) << true << "";
        QTest::newRow("newer, uncompressed") << buildDeb(QStringLiteral("1.1.0"), QStringLiteral("none")) << true << "";
        // The epoch and the revision are not part of the upstream version: 1:1.0.8-1 is read as
        // 1.0.8, which is newer than 1.0.7.
        QTest::newRow("newer with an epoch") << buildDeb(QStringLiteral("1:1.0.8-1")) << true << "";
        // Without its revision 1.0.7-1 is 1.0.7, equal to the running version and so not newer. A
        // repackaged build of the same release is not installed.
        QTest::newRow("the running release") << buildDeb(QStringLiteral("1.0.7-1")) << false
                                             << "the package holds version 1.0.7-1, not newer than the running 1.0.7";
        QTest::newRow("an older release") << buildDeb(QStringLiteral("0.9.2-1")) << false
                                          << "the package holds version 0.9.2-1, not newer than the running 1.0.7";
        // Starts with the ar signature and the beginning of a member header, then turns to filler.
        // It is recognised as an archive and fails further in, unlike the next row, which lacks
        // the signature.
        QTest::newRow("not a package") << (QByteArray("!<arch>\ndebian-binary   ") + QByteArray(3000, 'p')) << false
                                       << "cannot be read: its archive is damaged";
        QTest::newRow("no archive at all")
            << QByteArray(3000, 'p') << false << "cannot be read: it is not an ar archive";
    }
    void onlyAPackageNewerThanTheRunningOneIsInstalled()
    {
        if (!QFile::exists(QStringLiteral("/etc/debian_version")))
            QSKIP("the package installer is apt on Debian-family systems");
        QFETCH(QByteArray, package);
        QFETCH(bool, installed);
        QFETCH(QString, why);
        // buildDeb returns nothing when it fails, and an empty package must not pass for one that
        // was rightly refused.
        QVERIFY(!package.isEmpty());
        LogCapture log;
        QCOMPARE(installOffered(package), installed ? Updater::Outcome::handedOver : Updater::Outcome::refused);
        QCOMPARE(_runner->calls.size(), installed ? 1 : 0);
        // The file is named after the feed's 1.1.0, not after the version in the package. A
        // refused package is removed again.
        QCOMPARE(QFile::exists(downloaded(QStringLiteral("1.1.0"))), installed);
        if (!installed)
            QCOMPARE(linesWith(log, QStringLiteral("Update refused")), 1);
        if (!why.isEmpty())
            QCOMPARE(linesWith(log, why), 1);
    }

    // The upstream version is what remains without the epoch before the colon and the revision
    // after the last dash.
    void packageVersionsReadAsUpstream_data()
    {
        QTest::addColumn<QString>("debian");
        QTest::addColumn<QString>("upstream");
        QTest::newRow("plain") << "1.2.3"
                               << "1.2.3";
        QTest::newRow("revision") << "1.2.3-1"
                                  << "1.2.3";
        QTest::newRow("epoch and revision") << "2:1.2.3-4"
                                            << "1.2.3";
        // Only the last dash starts the revision. Cutting at the first one would give 1.2 and lose
        // the rc1.
        QTest::newRow("dash in the upstream part") << "1.2-rc1-3"
                                                   << "1.2-rc1";
    }
    void packageVersionsReadAsUpstream()
    {
        QFETCH(QString, debian);
        QFETCH(QString, upstream);
        QCOMPARE(DebPackage::upstreamVersion(debian), upstream);
    }

    // The feed and the package are cut off as they arrive, not read whole and judged after:
    // each answer here announces more than its limit, sends part of it and then nothing.
    void oversizedAnswersAreCutOffWhileArriving()
    {
        LogCapture log;
        // The feed is valid and the padding is only blanks after its end, which XML allows. Read
        // in full it would offer 1.1.0, so only the size limit can keep the offer away.
        QByteArray hugeFeed = appcast({{"1.1.0", packageUrl(), kPackage.size(), _key.signBase64(kPackage)}});
        hugeFeed.append(QByteArray(Updater::kMaxFeedBytes, ' '));
        _f->peer->script(
            "GET", "/appcast.xml",
            Scripted::partial(Scripted::text(200, hugeFeed, "application/rss+xml"), Updater::kMaxFeedBytes / 2));
        auto updater = makeUpdater(QStringLiteral("1.0.7"));
        waitForTask(updater->check());
        QVERIFY(_ui->offered.isEmpty());
        // The limit is written out here as a number, so a change of kMaxFeedBytes shows up in this
        // test.
        QCOMPARE(linesWith(log, QStringLiteral("The answer is larger than 1048576 bytes")), 1);

        // A package longer than the feed declares.
        _f->peer->script("GET", "/files/presentia_1.1.0.deb",
                         Scripted::partial(Scripted::text(200, kPackage + QByteArray(1 << 20, 'x'),
                                                          "application/vnd.debian.binary-package"),
                                           kPackage.size() + 1000));
        // For the package the limit is the length the feed declares. The answer above announces 1
        // MiB more than that and stops 1000 bytes past it.
        const auto feed = Appcast::parse(
            appcast({{"1.1.0", packageUrl(), kPackage.size(), _key.signBase64(kPackage)}}));
        // An answer that is cut off counts as a failed transfer, not as a package that was
        // examined and refused.
        QCOMPARE(waitForTask(updater->install(feed->items[0])), Updater::Outcome::failed);
        QCOMPARE(linesWith(log, QStringLiteral("The answer is larger than %1 bytes").arg(kPackage.size())), 1);
        QVERIFY(!QFile::exists(downloaded(QStringLiteral("1.1.0"))));
        QVERIFY(_runner->calls.isEmpty());

        // A feed that declares more than any package may have: not even asked for.
        const int before = _f->peer->count("/files/presentia_1.1.0.deb");
        // One byte over the limit, so the feed entry alone is enough to refuse it.
        const auto big = Appcast::parse(
            appcast({{"1.1.0", packageUrl(), Updater::kMaxPackageBytes + 1, _key.signBase64(kPackage)}}));
        QCOMPARE(waitForTask(updater->install(big->items[0])), Updater::Outcome::refused);
        QCOMPARE(_f->peer->count("/files/presentia_1.1.0.deb"), before);
        // Has to come last: until here both answers must stay stalled, or the test could no longer
        // show that they were refused before they were complete.
        _f->peer->releaseStalled();
    }

    // What the installer is handed must be changeable by this user alone until it reads it.
    void exposedUpdateFoldersAreRefused_data()
    {
        // File modes, written in octal as for chmod.
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("packageMode");
        QTest::addColumn<QString>("link"); // "folder" or "package": that one is a symbolic link
        QTest::addColumn<QString>("why");  // empty: private
        QTest::newRow("private") << 0700 << 0600 << ""
                                 << "";
        // Reading the package harms nothing, only changing it does, so 0644 is accepted inside a
        // private folder.
        QTest::newRow("package readable by others") << 0700 << 0644 << ""
                                                    << "";
        QTest::newRow("folder open to the group") << 0770 << 0600 << ""
                                                  << "is open to other users (mode 0770)";
        // The folder is held to a stricter rule than the package: even access without write
        // permission is refused.
        QTest::newRow("folder readable by all") << 0755 << 0600 << ""
                                                << "is open to other users (mode 0755)";
        QTest::newRow("package writable by the group") << 0700 << 0620 << ""
                                                       << "can be changed by another user";
        QTest::newRow("folder is a link") << 0700 << 0600 << "folder"
                                          << "is not a plain folder";
        QTest::newRow("package is a link") << 0700 << 0600 << "package"
                                           << "is not a plain file";
    }
    void exposedUpdateFoldersAreRefused()
    {
        QFETCH(int, folderMode);
        QFETCH(int, packageMode);
        QFETCH(QString, link);
        QFETCH(QString, why);
        QTemporaryDir dir;
        const QString real = dir.filePath(QStringLiteral("real"));
        QVERIFY(QDir().mkpath(real));
        QFile file(real + QStringLiteral("/p.deb"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Modes are set explicitly because those given at creation depend on the umask of whoever
        // runs the tests. All folder modes leave the owner full access, so the files in it can
        // still be reached and removed.
        QCOMPARE(::chmod(QFile::encodeName(real).constData(), mode_t(folderMode)), 0);
        QCOMPARE(::chmod(QFile::encodeName(file.fileName()).constData(), mode_t(packageMode)), 0);
        QString folder = real;
        QString package = file.fileName();
        // The folder behind the link is private and so is the file, so the link itself is the only
        // thing left to refuse. The package path runs through the link as well.
        if (link == QLatin1String("folder")) {
            folder = dir.filePath(QStringLiteral("updates"));
            QVERIFY(QFile::link(real, folder));
            package = folder + QStringLiteral("/p.deb");
        } else if (link == QLatin1String("package")) {
            package = real + QStringLiteral("/q.deb");
            // QFile::link makes a symbolic link on Unix. It points to a private file in the same
            // private folder, so again only the link can be the reason.
            QVERIFY(QFile::link(file.fileName(), package));
        }
        // Returns the reason for refusing, or no value when folder and package are private.
        const std::optional<QString> exposed = Updater::exposure(folder, package);
        QCOMPARE(exposed.has_value(), !why.isEmpty());
        if (exposed)
            QVERIFY2(exposed->contains(why), qPrintable(*exposed));
    }

    void aFolderOfAnotherUserIsRefused()
    {
        // Changing a file's owner takes root rights, so under an ordinary account this test is
        // skipped.
        if (::geteuid() != 0)
            QSKIP("only the administrator can hand a folder to another user");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("updates"));
        QVERIFY(QDir().mkpath(folder));
        // The mode is private, so that only the owner can be the reason for the refusal below.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        QFile file(folder + QStringLiteral("/p.deb"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // Changes the folder alone; the package still belongs to the user running the test. The
        // owner of a folder can replace the files in it, whoever owns them.
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        const std::optional<QString> exposed = Updater::exposure(folder, file.fileName());
        QVERIFY(exposed);
        QVERIFY2(exposed->contains(QStringLiteral("belongs to another user")), qPrintable(*exposed));
    }

    // Where pkexec is missing the person learns what to install, and the package is kept.
    void aMissingInstallerIsNamed()
    {
        if (!QFile::exists(QStringLiteral("/etc/debian_version")))
            QSKIP("the package installer is apt on Debian-family systems");
        _f->peer->script("GET", "/files/presentia_1.1.0.deb",
                         Scripted::text(200, kPackage, "application/vnd.debian.binary-package"));
        _runner->answer = ProcessResult{}; // what a program that is not there leaves
        // Built by hand because makeUpdater leaves the installer empty. No feed address is set, as
        // install() is given its item directly.
        auto updater = std::make_shared<Updater>(UpdaterOptions{
            .publicKey = _key.publicKeyBase64(),
            .runningVersion = QStringLiteral("1.0.7"),
            .downloadDirectory = [d = _docs->path()] { return d; },
            .runner = _runner,
            .ui = _ui,
            .installer =
                [](const QString &path) {
                    // The first entry is the program, which the message below must name; the
                    // others are its arguments.
                    return std::optional<QStringList>(QStringList{QStringLiteral("pkexec-not-installed-here"), path});
                }});
        LogCapture log;
        const auto feed = Appcast::parse(
            appcast({{"1.1.0", packageUrl(), kPackage.size(), _key.signBase64(kPackage)}}));
        // The package passed verification and only the means to install it is missing, so the
        // outcome is neither refused nor failed and the file stays.
        QCOMPARE(waitForTask(updater->install(feed->items[0])), Updater::Outcome::kept);
        QCOMPARE(_ui->finishes.size(), 1);
        // The message gives the full path, so the person can find the package and install it by
        // hand.
        QCOMPARE(_ui->finishes[0].second,
                 QStringLiteral(
                     "Installing updates needs pkexec-not-installed-here, which is not installed on this computer. "
                     "The update was downloaded to ")
                     + downloaded(QStringLiteral("1.1.0")) + QStringLiteral("."));
        QCOMPARE(linesWith(log, QStringLiteral("is needed to install updates and is not installed")), 1);
        QVERIFY(QFile::exists(downloaded(QStringLiteral("1.1.0"))));
    }

    // Between the check of the package and the moment the installer reads it, other files
    // arrive: the service's published file (downloaded at the same start, under whatever
    // name the service gives) or a file renamed over the checked one. The installer still
    // reads the bytes that were verified.
    void theInstallerReadsTheVerifiedBytes_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("the service's file of the same name") << "service";
        QTest::newRow("a file renamed over the checked package") << "rename";
    }
    void theInstallerReadsTheVerifiedBytes()
    {
        if (!QFile::exists(QStringLiteral("/etc/debian_version")))
            QSKIP("the package installer is apt on Debian-family systems");
        QFETCH(QString, meanwhile);
        const QByteArray hostile = buildDeb(QStringLiteral("1.1.0-1")) + "unchecked";
        _f->peer->script("GET", "/other/presentia_1.1.0.deb",
                         Scripted::text(200, hostile, "application/vnd.debian.binary-package"));
        const QString docs = _docs->path();
        const QString url = _f->peer->baseUrl() + QStringLiteral("/other/presentia_1.1.0.deb");
        _runner->meanwhile = [meanwhile, docs, hostile, url]() -> QCoro::Task<void> {
            if (meanwhile == QLatin1String("service")) {
                // The same download the start-up's version check makes.
                ServerVersionCheck check([docs] { return docs; }, std::make_shared<FakeProcessRunner>(), false);
                co_await check.downloadNewVersion(url);
            } else {
                QFile other(docs + QStringLiteral("/updates/other"));
                if (other.open(QIODevice::WriteOnly)) {
                    other.write(hostile);
                    other.close();
                }
                ::rename(QFile::encodeName(other.fileName()).constData(),
                         QFile::encodeName(docs + QStringLiteral("/updates/presentia_1.1.0.deb")).constData());
            }
        };
        QCOMPARE(installOffered(kPackage), Updater::Outcome::handedOver);
        QCOMPARE(_runner->calls.size(), 1);
        QCOMPARE(_runner->handed, kPackage);
        if (meanwhile == QLatin1String("service")) {
            QCOMPARE(_f->peer->count("/other/presentia_1.1.0.deb"), 1);
            QFile published(docs + QStringLiteral("/published/presentia_1.1.0.deb"));
            QVERIFY(published.open(QIODevice::ReadOnly));
            QCOMPARE(published.readAll(), hostile);
            QFile kept(downloaded(QStringLiteral("1.1.0")));
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), kPackage);
        }
    }

    // The installer ran and did not install: the person reads why, not only that.
    void aRefusedInstallationSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("says");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("toast");
        QTest::newRow("no password prompt in the session")
            << QByteArray("Error executing command as another user: No authentication agent found.\n") << 127
            << "The update was not installed: this desktop session has no password prompt running, so the "
               "administrator's permission could not be asked for. Start Presentia from your desktop's own "
               "session, or ask your administrator to install the update.";
        QTest::newRow("password prompt closed")
            << QByteArray("Error executing command as another user: Request dismissed\n") << 126
            << "The update was not installed because the administrator's password was not given. It will be "
               "offered again later.";
        QTest::newRow("not allowed")
            << QByteArray(
                   "Error executing command as another user: Not authorized\n\nThis incident has been reported.\n")
            << 127
            << "The update was not installed: your account may not install software on this computer. Ask your "
               "administrator to install the update.";
        QTest::newRow("no permission service")
            << QByteArray("Error getting authority: Error initializing authority: Could not connect: No such file or "
                          "directory\n")
            << 127
            << "The update was not installed: the service that grants the administrator's permission is not "
               "running on this computer. Ask your administrator to install the update.";
        QTest::newRow("the package manager fails")
            << QByteArray("E: Could not get lock /var/lib/dpkg/lock-frontend\n") << 100
            << "The update was not installed: the package installer reported an error. It will be offered again "
               "later.";
    }
    void aRefusedInstallationSaysWhy()
    {
        QFETCH(QByteArray, says);
        QFETCH(int, exitCode);
        QFETCH(QString, toast);
        QTemporaryDir bin;
        const QString script = installerScript(bin.path(), says, exitCode);
        QVERIFY(!script.isEmpty());
        auto updater = std::make_shared<Updater>(
            UpdaterOptions{.publicKey = _key.publicKeyBase64(),
                           .runningVersion = QStringLiteral("1.0.7"),
                           .downloadDirectory = [d = _docs->path()] { return d; },
                           .runner = std::make_shared<QProcessRunner>(),
                           .ui = _ui,
                           .installer =
                               [script](const QString &path) {
                                   return std::optional<QStringList>(QStringList{script, path});
                               }});
        LogCapture log;
        const auto feed = Appcast::parse(
            appcast({{"1.1.0", packageUrl(), kPackage.size(), _key.signBase64(kPackage)}}));
        QCOMPARE(waitForTask(updater->install(feed->items[0])), Updater::Outcome::failed);
        QCOMPARE(_ui->finishes.size(), 1);
        QCOMPARE(_ui->finishes[0], qMakePair(false, toast));
        // The installer's own words stay in the log; its copy is gone.
        QVERIFY(log.mentions(QString::fromUtf8(says.split('\n').first())));
        QCOMPARE(QDir(_docs->path()).entryList({QStringLiteral("install-*")}, QDir::Dirs), QStringList());
    }

    // Whatever file the service names, it lands in a folder of its own, never on the store.
    void theServicesFileNeverReplacesTheStore_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("the store") << "presentiaApp.db";
        QTest::newRow("the store's key") << "presentiaApp.key";
    }
    void theServicesFileNeverReplacesTheStore()
    {
        QFETCH(QString, name);
        for (const char *own : {"presentiaApp.db", "presentiaApp.key"}) {
            QFile f(_docs->filePath(QString::fromLatin1(own)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("kept");
        }
        const QByteArray hostile(5000, 'h');
        _f->peer->script("GET", "/files/" + name, Scripted::text(200, hostile, "application/octet-stream"));
        _f->peer->script("POST", "/api/get-application",
                         Scripted::json(200, Json{{"url", (_f->peer->baseUrl() + "/files/" + name).toStdString()},
                                                  {"active", true}}));
        LogCapture log;
        ServerVersionCheck check([d = _docs->path()] { return d; }, _runner, false);
        waitForTask(check.applicationnVersion(std::make_shared<OfficeRepository>(_f->container->userProvider())));
        const QString target = _docs->path() + QStringLiteral("/published/") + name;
        QTRY_VERIFY(log.lines().contains(QStringLiteral("File Downloaded Path: ") + target));
        for (const char *own : {"presentiaApp.db", "presentiaApp.key"}) {
            QFile f(_docs->filePath(QString::fromLatin1(own)));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("kept"));
        }
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), hostile);
        QCOMPARE(QFileInfo(_docs->path() + QStringLiteral("/published")).permissions() & 0x0077,
                 QFileDevice::Permissions());
    }

    void scheduledChecksRunAtTheInterval()
    {
        auto updater = makeUpdater(QStringLiteral("1.0.7"));
        // Waits for the setter, so that the value read next is the one the updater has taken over.
        waitForTask(updater->setScheduledCheckInterval(3600));
        QCOMPARE(updater->scheduledCheckInterval(), 3600);
    }

    void ed25519RejectsMalformedInput()
    {
        const QByteArray sig = _key.sign(kPackage);
        // The untouched input has to verify first; otherwise the rejections below would prove
        // nothing.
        QVERIFY(verifyEd25519(_key.publicKey(), kPackage, sig));
        // A public key has 32 bytes and a signature 64. Each is cut by one byte here and must be
        // rejected, not read past its end.
        QVERIFY(!verifyEd25519(_key.publicKey().left(31), kPackage, sig));
        QVERIFY(!verifyEd25519(_key.publicKey(), kPackage, sig.left(63)));
        // The copy shares its data with kPackage until it is written to, so flipping a bit leaves
        // the original intact for the other tests.
        QByteArray flipped = kPackage;
        flipped[10] = char(flipped[10] ^ 1);
        QVERIFY(!verifyEd25519(_key.publicKey(), flipped, sig));
    }

    void updatePublicKeySetting_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("a key") << _key.publicKey().toBase64() << "";
        // An empty key is a valid setting; update checks are then skipped.
        QTest::newRow("none") << QByteArray() << "";
        QTest::newRow("not base64") << QByteArray(
            "not*a*key") << "setting updatePublicKey: must be the base64 text of a 32-byte Ed25519 public key";
        // Correct base64 that decodes to one byte too few, so checking the alphabet alone would
        // let it through.
        QTest::newRow("31 bytes") << QByteArray(31, 'k').toBase64()
                                  << "setting updatePublicKey: must be the base64 text of a 32-byte Ed25519 public key";
    }
    void updatePublicKeySetting()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, error);
        QTemporaryDir dir;
        // Names a file that is never created in a fresh folder, so no configuration on the machine
        // running the tests can influence the result.
        qputenv("PRESENTIA_CONFIG_FILE", (dir.path() + QStringLiteral("/none.ini")).toUtf8());
        // Valid values for the other settings, so that the public key is the only one that can
        // cause a problem.
        qputenv("PRESENTIA_ATTENDANCE_SERVICE_BASE_URL", "https://attendance.example.com");
        qputenv("PRESENTIA_TRACKING_SERVICE_BASE_URL", "https://tracking.example.com");
        qputenv("PRESENTIA_UPDATE_FEED_URL", "https://updates.example.com/appcast.xml");
        qputenv("PRESENTIA_OFFICE_LATITUDE", "24.8");
        qputenv("PRESENTIA_OFFICE_LONGITUDE", "67.0");
        qputenv("PRESENTIA_UPDATE_PUBLIC_KEY", value);
        QString problem;
        const auto loaded = AppSettings::load(&problem);
        // Cleared before the comparisons, because a failing QCOMPARE returns from the test at once
        // and would leave the variables set for later tests.
        qunsetenv("PRESENTIA_UPDATE_PUBLIC_KEY");
        qunsetenv("PRESENTIA_CONFIG_FILE");
        // For an accepted value this also checks that the problem text stays empty.
        QCOMPARE(problem, error);
        QCOMPARE(loaded.has_value(), error.isEmpty());
        if (loaded)
            QCOMPARE(loaded->updatePublicKey, QString::fromLatin1(value));
    }

    // The attendance service's published application.
    void serverVersionCheck_data()
    {
        QTest::addColumn<QByteArray>("answer"); // %1 stands for the peer's address
        QTest::addColumn<QString>("file");      // the name downloaded; empty when nothing is
        QTest::newRow("active with url") << QByteArray("{\"url\":\"%1/files/Presentia.dmg\",\"active\":true}")
                                         << "Presentia.dmg";
        QTest::newRow("active without url") << QByteArray("{\"url\":null,\"active\":true}") << "";
        QTest::newRow("inactive with url") << QByteArray("{\"url\":\"%1/files/Presentia.dmg\",\"active\":false}") << "";
        QTest::newRow("ends in ..") << QByteArray("{\"url\":\"%1/files/..\",\"active\":true}") << "";
        QTest::newRow("ends in /") << QByteArray("{\"url\":\"%1/files/\",\"active\":true}") << "";
        QTest::newRow("encoded separator")
            << QByteArray("{\"url\":\"%1/files/..%2F..%2Fevil.dmg\",\"active\":true}") << "";
        QTest::newRow("control character") << QByteArray("{\"url\":\"%1/files/a%0Ab.dmg\",\"active\":true}") << "";
        QTest::newRow("http") << QByteArray("{\"url\":\"http://127.0.0.1:1/files/Presentia.dmg\",\"active\":true}")
                              << "";
    }
    void serverVersionCheck()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, file);
        const QByteArray dmg(5000, 'd');
        _f->peer->script("GET", "/files/Presentia.dmg", Scripted::text(200, dmg, "application/x-apple-diskimage"));
        _f->peer->script("POST", "/api/get-application",
                         Scripted::json(200, QString::fromUtf8(answer).arg(_f->peer->baseUrl()).toUtf8()));
        LogCapture log;
        ServerVersionCheck check([d = _docs->path()] { return d; }, _runner, true);
        waitForTask(check.applicationnVersion(std::make_shared<OfficeRepository>(_f->container->userProvider())));
        QVERIFY(log.lines().contains(QStringLiteral("appversion")));
        const RecordedRequest asked = _f->peer->requestsTo(QStringLiteral("/api/get-application")).value(0);
        QCOMPARE(asked.fields(), (QStringList{"os=2", "version=1.2"}));
        QVERIFY(!asked.hasHeader("Authorization"));
        if (file.isEmpty()) {
            QTest::qWait(50);
            QCOMPARE(_f->peer->count("/files/Presentia.dmg"), 0);
            QVERIFY(_runner->calls.isEmpty());
            QCOMPARE(QDir(_docs->path()).entryList(QDir::Files), QStringList());
            QCOMPARE(QDir(_docs->path() + QStringLiteral("/published")).entryList(QDir::Files), QStringList());
            const bool refusedAddress = answer.contains("active\":true") && !answer.contains("null");
            QCOMPARE(linesWith(log, QStringLiteral("The published application is not downloaded")),
                     refusedAddress ? 1 : 0);
            return;
        }
        const QString target = _docs->path() + QStringLiteral("/published/") + file;
        QTRY_VERIFY(log.lines().contains(QStringLiteral("File Downloaded Path: ") + target));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), dmg);
        QCOMPARE(_runner->calls.size(), 1);
        QCOMPARE(_runner->calls[0].program, QStringLiteral("hdiutil"));
        QCOMPARE(_runner->calls[0].arguments, (QStringList{"attach", target}));
    }

    // No image is opened when the last argument is false; the log names the path instead, so the
    // file can be found. The path need not exist, as nothing is run on it.
    void withoutDiskImagesTheDownloadIsKept()
    {
        LogCapture log;
        ServerVersionCheck check([d = _docs->path()] { return d; }, _runner, false);
        waitForTask(check.mountDmgFile(QStringLiteral("/tmp/x/Presentia.dmg")));
        QVERIFY(_runner->calls.isEmpty());
        QCOMPARE(linesWith(log, QStringLiteral("the download is kept at /tmp/x/Presentia.dmg")), 1);
    }
};

// Supplies main() with an application object. The class with Q_OBJECT is declared in a .cpp file,
// so its generated moc code has to be included after it.
QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
