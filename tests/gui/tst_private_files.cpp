// Nothing the program writes below its data folder can be read by another user, whatever
// the umask it runs under: the store, its key, and the screenshots a failed upload leaves.
#include "Providers/Auth/auth_provider.h"
#include "Service/DeviceService/device_service.h"
#include "StorageService/hive_service.h"
#include "constants/string_constants.h"
#include "native/linux/linux_screen_capture.h"
#include "native/monitor_kit.h"
#include "support/wait_for.h"
#include "support/xvfb.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace monitorkit;

namespace {
constexpr int kWait = 30000; // a loaded machine may be slow; the condition ends the wait

unsigned modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0xffff;
    return st.st_mode & 07777;
}

// Every folder and file below `root` (and root itself) whose mode is not the private one.
QStringList notPrivate(const QString &root)
{
    QStringList wrong;
    if (modeOf(root) != 0700)
        wrong << QStringLiteral("%1 %2").arg(root).arg(modeOf(root), 0, 8);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        if (info.isSymLink())
            continue;
        const unsigned wanted = info.isDir() ? 0700 : 0600;
        if (modeOf(path) != wanted)
            wrong << QStringLiteral("%1 %2").arg(path).arg(modeOf(path), 0, 8);
    }
    return wrong;
}

// Sets a umask for the test's scope.
struct Umask {
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }
    mode_t previous;
};

void writeFile(const QString &path, const QByteArray &bytes, unsigned mode)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}
} // namespace

class TestPrivateFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        DesktopScreenState::resetForTesting();
        DesktopScreenState::setChannelFactoryForTesting([] { return std::make_unique<FakeScreenState>(); });
        DeviceService::setPlugin([] { return QByteArray("device-123"); });
    }
    void cleanup()
    {
        DeviceService::setPlugin({});
        DesktopScreenState::resetForTesting();
        resetStorageServiceForTesting();
    }

    // A first run: sign-in through the service, then a screenshot the service refuses, so
    // it stays on disk.
    void signInAndAKeptScreenshotArePrivate_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 022") << 022;
        QTest::newRow("umask 002") << 002;
        QTest::newRow("umask 000") << 000;
    }
    void signInAndAKeptScreenshotArePrivate()
    {
        QFETCH(int, mask);
        const Umask permissive{mode_t(mask)};
        QTemporaryDir temp;
        const QString data = temp.path() + QStringLiteral("/Presentia");
        {
            auto store = std::make_unique<HiveService>(
                data, std::make_unique<KeyFileSource>(data + QStringLiteral("/presentiaApp.key")));
            waitForTask(store->init());
            resetStorageServiceForTesting(std::move(store));
        }
        HttpsPeer peer;
        pointServicesAt(peer);
        peer.script("POST", QStringLiteral("/api/login"), Scripted::json(200, session().toJson()));
        peer.script("POST", QStringLiteral("/api/app/get-frequency"), Scripted::json(200, Json{{"frequency", 1}}));
        peer.script("POST", QStringLiteral("/api/app/screenshot"), Scripted::json(500, Json{{"status", false}}));
        for (const char *path : {"/api/app/screen-on", "/api/app/screen-off", "/api/app/get-active-status",
                                 "/api/app/set-user-app-version"})
            peer.script("POST", QString::fromLatin1(path), Scripted::json(200, Json{{"status", true}}));
        ProviderContainer container;
        container.overrideUserProvider(std::make_unique<UserNotifier>(
            &container, MonitorSeams{std::make_shared<LinuxScreenCapture>(), [data] { return data; },
                                     periods(kNever, kNever, kNever, kNever)}));
        StringConstants::installHooks({[](bool, const QString &) {}, [] {}, [] {}, [] { return false; }});

        Logs logs;
        waitForTask(container.authProvider().login(QStringLiteral("UNIQUE-KEY-42")));
        QVERIFY(container.userProvider().state());
        QTRY_VERIFY_WITH_TIMEOUT(logs.countStarting(QStringLiteral("Uploading screenshots failed")) == 1, kWait);
        StringConstants::installHooks({});

        // The store is still open, so its -wal and -shm files are there to be looked at.
        for (const char *name : {"presentiaApp.db", "presentiaApp.db-wal", "presentiaApp.db-shm", "presentiaApp.key"})
            QVERIFY2(QFileInfo::exists(data + QLatin1Char('/') + QLatin1String(name)), name);
        // The screenshot that was not sent waits, sealed, with the unsent ones.
        const QString shots = data + QStringLiteral("/screencapture/Unsent");
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(shots).entryList(QDir::Files).isEmpty(), kWait);
        const QStringList wrong = notPrivate(data);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
        container.userProvider().dispose();
    }

    // What an earlier version left open is closed when the store opens; a link leads
    // nowhere it could change.
    void earlierFilesAreClosedAtStart()
    {
        const Umask permissive{022};
        QTemporaryDir temp;
        const QString data = temp.path() + QStringLiteral("/Presentia");
        QVERIFY(QDir().mkpath(data + QStringLiteral("/screencapture/Screenshots")));
        const QString outside = temp.path() + QStringLiteral("/outside.txt");
        writeFile(outside, "not ours to change", 0644);
        QVERIFY(QFile::link(outside, data + QStringLiteral("/screencapture/link")));
        // The data folder may be set to one that holds files of the user's own.
        const QString foreign = data + QStringLiteral("/notes.sh");
        writeFile(foreign, "#!/bin/sh\n", 0755);
        // An earlier run still open, so the store's -wal and -shm are there as well.
        auto earlier = std::make_unique<HiveService>(
            data, std::make_unique<KeyFileSource>(data + QStringLiteral("/presentiaApp.key")));
        waitForTask(earlier->init());
        earlier->set("userData", "v");
        writeFile(data + QStringLiteral("/screencapture/Screenshots/screenshot_old.jpg"), "jpeg", 0644);
        QDirIterator it(data, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next());
            if (!info.isSymLink() && info.filePath() != foreign)
                QCOMPARE(::chmod(QFile::encodeName(info.filePath()).constData(), info.isDir() ? 0755 : 0644), 0);
        }
        QCOMPARE(::chmod(QFile::encodeName(data).constData(), 0755), 0);
        QCOMPARE(modeOf(data + QStringLiteral("/presentiaApp.db-shm")), 0644u);

        HiveService store(data, std::make_unique<KeyFileSource>(data + QStringLiteral("/presentiaApp.key")));
        waitForTask(store.init());
        QCOMPARE(store.get("userData").get<std::string>(), std::string("v"));
        QCOMPARE(modeOf(foreign), 0755u);
        QVERIFY(QFile::remove(foreign));
        const QStringList wrong = notPrivate(data);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QLatin1Char('\n'))));
        QCOMPARE(modeOf(outside), 0644u);
    }
};

PRESENTIA_XVFB_TEST_MAIN(TestPrivateFiles, 640, 480)
#include "tst_private_files.moc"
