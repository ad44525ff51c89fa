// A release published on the reference service, as the program's update component meets it:
// offered, verified with the service's key and handed to the installer; tampered, refused.
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Service/OfficeServices/office_repository.h"
#include "Service/Update/server_version.h"
#include "Service/Update/updater.h"
#include "Support/settings.h"
#include "support/deb_builder.h"
#include "Support/process_runner.h"
#include "support/fake_process_runner.h"
#include "support/log_capture.h"
#include "support/reference_service.h"
#include "support/temp_store.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Accepts an offer at once, so a check runs on to its end with nobody answering. The two lists
// keep what was offered and how it ended, in order; the tests compare whole lists, so a second
// offer or finish fails them too.
struct RecordingUi : UpdateUi {
    QStringList offered;
    QList<bool> finishes;
    QCoro::Task<bool> offer(AppcastItem item) override
    {
        offered << item.displayVersion();
        co_return true;
    }
    void progress(qint64, qint64) override {}
    void finished(bool handedOver, QString) override { finishes << handedOver; }
};

// A real package of the published release; made once, in initTestCase.
QByteArray kPackage;

} // namespace

class TestUpdateRelease : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QString _data, _baseUrl, _publicKey;
    // Declared after _dir, so it is destroyed first, while the folder holding its data still
    // exists.
    std::unique_ptr<ReferenceService> _service;

    // Needs _service to be created already; the output comes back as text, and the set-up treats
    // an empty result as failure.
    QString admin(const QStringList &arguments) { return _service->admin(arguments); }

    // One check by a fresh update component, as a new start of the program makes.
    void checkOnce(const std::shared_ptr<FakeProcessRunner> &runner, const std::shared_ptr<RecordingUi> &ui,
                   const QString &docs)
    {
        // The running version 1.0.7 is below the published 9.0.0, so the release counts as an
        // update. The key and download folder are handed in here rather than left to the
        // application settings.
        auto updater = std::make_shared<Updater>(UpdaterOptions{.publicKey = _publicKey,
                                                                .runningVersion = QStringLiteral("1.0.7"),
                                                                .downloadDirectory = [docs] { return docs; },
                                                                .runner = runner,
                                                                .ui = ui,
                                                                .installer = {}});
        // The feed address has to be in place before the check that reads it.
        waitForTask(updater->setFeedURL(_baseUrl + QStringLiteral("/appcast.xml")));
        waitForTask(updater->check());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!ReferenceService::program().isEmpty(), "the service is not built");
        kPackage = buildDeb(QStringLiteral("9.0.0-1"));
        QVERIFY2(!kPackage.isEmpty(), "dpkg-deb could not build a package");
        _data = _dir.filePath(QStringLiteral("service"));
        _service = std::make_unique<ReferenceService>(_data);
        const QString caFile = _service->setUpTls();
        QVERIFY(!caFile.isEmpty());
        const QString keyOut = admin({"release-key", "--data", _data});
        // The output is read as name=value lines, the key first and its file second. Taking
        // everything after the first '=' keeps base64 padding: "name=abc=" gives "abc=".
        _publicKey = keyOut.section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('='), 1);
        const QString keyFile = keyOut.section(QLatin1Char('\n'), 1, 1).section(QLatin1Char('='), 1);
        // Catches a misread key here, before it could show up as a refused release in the tests.
        QCOMPARE(QByteArray::fromBase64(_publicKey.toLatin1()).size(), 32);
        // This file name matters later: the version check's download carries it after the version,
        // while the updater's file is named from the version alone.
        QFile pkg(_dir.filePath(QStringLiteral("presentia_9.0.0-1_amd64.deb")));
        QVERIFY(pkg.open(QIODevice::WriteOnly));
        pkg.write(kPackage);
        // Closing flushes the bytes to disk before the admin command reads the file by its path.
        pkg.close();
        QVERIFY(!admin({"publish-release", "--data", _data, "--file", pkg.fileName(), "--version", "9.0.0", "--notes",
                        "Signed and sealed", "--key", keyFile})
                     .isEmpty());

        QVERIFY(_service->start());
        // Read only after the start has succeeded; the feed and service addresses below are built
        // from it.
        _baseUrl = _service->baseUrl();

        AppSettings s;
        s.attendanceServiceBaseUrl = _baseUrl;
        s.trackingServiceBaseUrl = _baseUrl;
        s.updateFeedUrl = _baseUrl + QStringLiteral("/appcast.xml");
        s.caFile = caFile;
        s.updatePublicKey = _publicKey;
        setAppSettings(s);
    }
    void cleanupTestCase() { _service.reset(); }

    void publishedReleaseIsOfferedVerifiedAndHandedOver()
    {
        if (!QFile::exists(QStringLiteral("/etc/debian_version")))
            QSKIP("the package installer is apt on Debian-family systems");
        // A real program in the installer's place keeps what it was handed.
        QTemporaryDir bin;
        const QString received = bin.filePath(QStringLiteral("received.deb"));
        const QString installer = bin.filePath(QStringLiteral("installer"));
        QFile script(installer);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ncp \"$1\" \"" + QFile::encodeName(received) + "\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        auto ui = std::make_shared<RecordingUi>();
        QTemporaryDir docs;
        auto updater = std::make_shared<Updater>(
            UpdaterOptions{.publicKey = _publicKey,
                           .runningVersion = QStringLiteral("1.0.7"),
                           .downloadDirectory = [d = docs.path()] { return d; },
                           .runner = std::make_shared<QProcessRunner>(),
                           .ui = ui,
                           .installer =
                               [installer](const QString &path) {
                                   return std::optional<QStringList>(QStringList{installer, path});
                               }});
        waitForTask(updater->setFeedURL(_baseUrl + QStringLiteral("/appcast.xml")));
        waitForTask(updater->check());
        QCOMPARE(ui->offered, QStringList{"9.0.0"});
        QCOMPARE(ui->finishes, QList<bool>{true});
        QFile f(received);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), kPackage);
        // The verified package stays; the installer's own copy is gone.
        QVERIFY(QFile::exists(docs.path() + QStringLiteral("/updates/presentia_9.0.0.deb")));
        QCOMPARE(QDir(docs.path()).entryList({QStringLiteral("install-*")}, QDir::Dirs), QStringList());
    }

    // The service's version check points at the same release; on Linux it is kept, not mounted.
    void versionCheckDownloadsThePublishedRelease()
    {
        TempStore store;
        store.install();
        ProviderContainer container;
        QTemporaryDir docs;
        auto runner = std::make_shared<FakeProcessRunner>();
        LogCapture log;
        ServerVersionCheck check([d = docs.path()] { return d; }, runner, false);
        waitForTask(check.applicationnVersion(std::make_shared<OfficeRepository>(container.userProvider())));
        const QString target = docs.path() + QStringLiteral("/published/9.0.0-presentia_9.0.0-1_amd64.deb");
        QTRY_VERIFY(log.lines().contains(QStringLiteral("File Downloaded Path: ") + target));
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), kPackage);
        QVERIFY(runner->calls.isEmpty());
        resetStorageServiceForTesting();
    }

    // Runs last: it damages the service's copy.
    void tamperedReleaseIsRefused()
    {
        const QStringList files = QDir(_data + QStringLiteral("/releases/files")).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QFile stored(_data + QStringLiteral("/releases/files/") + files[0]);
        QVERIFY(stored.open(QIODevice::ReadWrite));
        // One byte in the middle is overwritten. ReadWrite does not truncate, so the file keeps
        // its length and a size comparison alone could not notice the change.
        stored.seek(kPackage.size() / 2);
        stored.write("!");
        stored.close();

        auto runner = std::make_shared<FakeProcessRunner>();
        auto ui = std::make_shared<RecordingUi>();
        QTemporaryDir docs;
        LogCapture log;
        checkOnce(runner, ui, docs.path());
        // The offer still comes, as the feed entry is unchanged; the damage shows only once the
        // package itself has been fetched.
        QCOMPARE(ui->offered, QStringList{"9.0.0"});
        QCOMPARE(ui->finishes, QList<bool>{false});
        QVERIFY(runner->calls.isEmpty());
        QVERIFY(!QFile::exists(docs.path() + QStringLiteral("/updates/presentia_9.0.0.deb")));
        // A failed finish could also come from a broken download, so exactly one refusal in the
        // log is required as well.
        int refused = 0;
        for (const QString &l : log.lines())
            refused += l.contains(QStringLiteral("Update refused")) ? 1 : 0;
        QCOMPARE(refused, 1);
    }
};

// The Q_OBJECT class lives in a .cpp file, so the moc output must be included after it; without
// that its meta-object code is missing and linking fails.
QTEST_MAIN(TestUpdateRelease)
#include "tst_update_release.moc"
