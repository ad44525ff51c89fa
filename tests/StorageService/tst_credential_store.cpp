// The store's key in a real Secret Service (gnome-keyring) on a private D-Bus: a keyring that
// is down, hung or locked never costs the sealed session, and never leaves a key file.
// Each start of the store is a process of its own, as the program's starts are.
#include "StorageService/hive_service.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibrary>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <sqlite3.h>
#include <string>

namespace {
constexpr char kChildDir[] = "CREDENTIAL_STORE_CHILD_DIR";
constexpr char kChildLimitMs[] = "CREDENTIAL_STORE_CHILD_LIMIT_MS";
constexpr char kPassword[] = "keyring-test-password";
constexpr char kSecretsName[] = "org.freedesktop.secrets";
constexpr int kWait = 30000;

void say(const QJsonObject &o)
{
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

QJsonObject describe(const char *event, const HiveService &store)
{
    const Json user = store.get("userData");
    return QJsonObject{{QStringLiteral("event"), QLatin1String(event)},
                       {QStringLiteral("keyless"), store.keyless()},
                       {QStringLiteral("notices"), QJsonArray::fromStringList(store.openingNotices())},
                       {QStringLiteral("userData"),
                        user.is_string() ? QJsonValue(QString::fromStdString(user.get<std::string>())) : QJsonValue()}};
}

// One start of the store; then, on standard input, "signin <value>" (the store cleared and
// a session written, as a sign-in does) or "quit".
int childMain(const QString &dir)
{
    const auto limit = std::chrono::milliseconds(qEnvironmentVariableIntValue(kChildLimitMs));
    HiveService store(dir, std::make_unique<CredentialStoreKeySource>(
                               QStringLiteral("PresentiaTest"), QStringLiteral("presentiaApp"),
                               dir + QStringLiteral("/presentiaApp.key"), limit, std::chrono::milliseconds(300)));
    waitForTask(store.init());
    say(describe("opened", store));
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("signin ", 0) == 0) {
            waitForTask(store.clear());
            store.set("userData", line.substr(7));
            say(describe("signed-in", store));
        } else {
            break;
        }
    }
    return 0;
}

// The sealed rows as they lie in the file.
std::map<std::string, QByteArray> sealedRows(const QString &db)
{
    std::map<std::string, QByteArray> rows;
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(db.toUtf8().constData(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT key, value FROM kv", -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW)
                rows[reinterpret_cast<const char *>(sqlite3_column_text(st, 0))] = QByteArray(
                    static_cast<const char *>(sqlite3_column_blob(st, 1)), sqlite3_column_bytes(st, 1));
            sqlite3_finalize(st);
        }
    }
    sqlite3_close(h);
    return rows;
}

// A private session bus with nothing that D-Bus could start by itself, and gnome-keyring on it.
class PrivateKeyring {
public:
    explicit PrivateKeyring(const QString &root) : _root(root)
    {
        QDir().mkpath(root + QStringLiteral("/home"));
        QDir().mkpath(root + QStringLiteral("/run"));
        QFile::setPermissions(root + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ~PrivateKeyring()
    {
        if (_keyring.state() != QProcess::NotRunning) {
            ::kill(pid_t(_keyring.processId()), SIGCONT);
            _keyring.terminate();
            _keyring.waitForFinished(5000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("private-test-bus"));
        _bus.terminate();
        _bus.waitForFinished(5000);
    }

    bool startBus()
    {
        const QString conf = _root + QStringLiteral("/bus.conf");
        QFile f(conf);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        f.close();
        _bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + conf, QStringLiteral("--nofork"),
                                                   QStringLiteral("--print-address=1")});
        if (!_bus.waitForStarted() || !_bus.waitForReadyRead(kWait))
            return false;
        _address = QString::fromUtf8(_bus.readLine().trimmed());
        _connection = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(_address, QStringLiteral("private-test-bus")));
        return _connection->isConnected();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _address);
        env.insert(QStringLiteral("HOME"), _root + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), _root + QStringLiteral("/home/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _root + QStringLiteral("/run"));
        env.insert(QStringLiteral("QTKEYCHAIN_BACKEND"), QStringLiteral("libsecret"));
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION"})
            env.remove(QString::fromLatin1(name));
        return env;
    }

    bool secretsOnBus() const
    {
        return _connection->interface()->isServiceRegistered(QString::fromLatin1(kSecretsName));
    }

    // Starts gnome-keyring and unlocks its login keyring with the test's password (made on
    // the first start).
    bool start()
    {
        _keyring.setProcessEnvironment(environment());
        _keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _keyring.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")});
        if (!_keyring.waitForStarted())
            return false;
        _keyring.write(kPassword);
        _keyring.closeWriteChannel();
        QElapsedTimer t;
        t.start();
        while (!secretsOnBus() && t.elapsed() < kWait)
            QTest::qWait(50);
        return secretsOnBus();
    }

    bool stop()
    {
        _keyring.terminate();
        if (!_keyring.waitForFinished(kWait))
            return false;
        QElapsedTimer t;
        t.start();
        while (secretsOnBus() && t.elapsed() < kWait)
            QTest::qWait(50);
        return !secretsOnBus();
    }

    void freeze() { ::kill(pid_t(_keyring.processId()), SIGSTOP); }
    void thaw() { ::kill(pid_t(_keyring.processId()), SIGCONT); }

    // Locks the login keyring; with no prompter on this bus it cannot be unlocked again.
    bool lock()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString::fromLatin1(kSecretsName), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        call << QVariant::fromValue(
            QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        return _connection->call(call, QDBus::Block, kWait).type() == QDBusMessage::ReplyMessage;
    }

private:
    QString _root;
    QString _address;
    QProcess _bus;
    QProcess _keyring;
    std::unique_ptr<QDBusConnection> _connection;
};

// One start of the program's store, in a process of its own.
class StoreRun {
public:
    StoreRun(const PrivateKeyring &keyring, const QString &dir, int limitMs = 3000)
    {
        QProcessEnvironment env = keyring.environment();
        env.insert(QString::fromLatin1(kChildDir), dir);
        env.insert(QString::fromLatin1(kChildLimitMs), QString::number(limitMs));
        _child.setProcessEnvironment(env);
        _child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _child.start(QCoreApplication::applicationFilePath(), {});
        _child.waitForStarted();
    }
    ~StoreRun()
    {
        if (_child.state() != QProcess::NotRunning) {
            _child.kill();
            _child.waitForFinished();
        }
    }

    // The next report; an empty object when none came in time.
    QJsonObject next(int waitMs = kWait)
    {
        QElapsedTimer t;
        t.start();
        while (!_child.canReadLine() && _child.state() == QProcess::Running && t.elapsed() < waitMs)
            _child.waitForReadyRead(100);
        if (!_child.canReadLine())
            return {};
        return QJsonDocument::fromJson(_child.readLine()).object();
    }
    QJsonObject signIn(const QString &value)
    {
        _child.write(("signin " + value + "\n").toUtf8());
        return next();
    }
    bool quit()
    {
        _child.write("quit\n");
        return _child.waitForFinished(kWait) && _child.exitCode() == 0;
    }

private:
    QProcess _child;
};

QStringList notices(const QJsonObject &report)
{
    QStringList out;
    for (const QJsonValue &v : report.value(QStringLiteral("notices")).toArray())
        out << v.toString();
    return out;
}
} // namespace

class TestCredentialStore : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> _temp;
    std::unique_ptr<PrivateKeyring> _keyring;
    QString _store;

    QString db() const { return _store + QStringLiteral("/presentiaApp.db"); }
    QString keyFile() const { return _store + QStringLiteral("/presentiaApp.key"); }

    // A session sealed under a key in the running keyring.
    void sealSession(const QString &value)
    {
        StoreRun run(*_keyring, _store);
        const QJsonObject opened = run.next();
        QCOMPARE(opened.value(QStringLiteral("keyless")), QJsonValue(false));
        const QJsonObject signedIn = run.signIn(value);
        QCOMPARE(signedIn.value(QStringLiteral("keyless")), QJsonValue(false));
        QVERIFY(run.quit());
        QVERIFY(!QFileInfo::exists(keyFile()));
        QCOMPARE(sealedRows(db()).size(), size_t(1));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QFAIL("gnome-keyring-daemon and dbus-daemon are needed (scripts/install-deps.sh installs them)");
        // QtKeychain reaches the Secret Service through libsecret, loaded when first used.
        QLibrary libsecret(QStringLiteral("secret-1"), 0);
        if (!libsecret.load())
            QFAIL("libsecret-1-0 is needed (scripts/install-deps.sh installs it)");
    }
    void init()
    {
        _temp = std::make_unique<QTemporaryDir>();
        _keyring = std::make_unique<PrivateKeyring>(_temp->path() + QStringLiteral("/keyring"));
        _store = _temp->path() + QStringLiteral("/data");
        QVERIFY(_keyring->startBus());
        QVERIFY(_keyring->start());
    }
    void cleanup()
    {
        _keyring.reset();
        _temp.reset();
    }

    // The keyring is down at one start: signed out, the sealed session untouched and no key
    // file, so the next start with the keyring up reads the session again.
    void keyringDownLeavesTheSessionForTheNextStart()
    {
        sealSession(QStringLiteral("session-1"));
        const auto sealed = sealedRows(db());
        QVERIFY(_keyring->stop());
        {
            StoreRun run(*_keyring, _store);
            const QJsonObject opened = run.next();
            QCOMPARE(opened.value(QStringLiteral("keyless")), QJsonValue(true));
            QVERIFY(opened.value(QStringLiteral("userData")).isNull());
            QCOMPARE(notices(opened), QStringList{QString::fromLatin1(HiveService::kKeyUnavailableNotice)});
            QVERIFY(run.quit());
        }
        QVERIFY(!QFileInfo::exists(keyFile()));
        QVERIFY(sealedRows(db()) == sealed);

        QVERIFY(_keyring->start());
        StoreRun again(*_keyring, _store);
        const QJsonObject opened = again.next();
        QCOMPARE(opened.value(QStringLiteral("keyless")), QJsonValue(false));
        QCOMPARE(opened.value(QStringLiteral("userData")).toString(), QStringLiteral("session-1"));
        QVERIFY(notices(opened).isEmpty());
        QVERIFY(again.quit());
    }

    // A sign-in while the keyring is down cannot be sealed: it lasts for that run only, and
    // the earlier person's sealed rows go with it, so the next start with the keyring up is
    // signed out instead of signed in as someone else.
    void signInWithoutTheKeyringRemovesTheEarlierSession()
    {
        sealSession(QStringLiteral("session-1"));
        QVERIFY(_keyring->stop());
        {
            StoreRun run(*_keyring, _store);
            QCOMPARE(run.next().value(QStringLiteral("keyless")), QJsonValue(true));
            const QJsonObject signedIn = run.signIn(QStringLiteral("session-2"));
            QCOMPARE(signedIn.value(QStringLiteral("userData")).toString(), QStringLiteral("session-2"));
            QCOMPARE(signedIn.value(QStringLiteral("keyless")), QJsonValue(true));
            QVERIFY(run.quit());
        }
        QVERIFY(!QFileInfo::exists(keyFile()));
        QVERIFY(sealedRows(db()).empty());

        QVERIFY(_keyring->start());
        StoreRun again(*_keyring, _store);
        const QJsonObject opened = again.next();
        QCOMPARE(opened.value(QStringLiteral("keyless")), QJsonValue(false));
        QVERIFY(opened.value(QStringLiteral("userData")).isNull());
        QVERIFY(notices(opened).isEmpty());
        QVERIFY(again.quit());
    }

    // A keyring that takes calls and never answers (as behind an unlock prompt) is given up
    // after the time limit, not after D-Bus's own.
    void hungKeyringIsGivenUpInTime()
    {
        sealSession(QStringLiteral("session-1"));
        const auto sealed = sealedRows(db());
        _keyring->freeze();
        {
            StoreRun run(*_keyring, _store, 1000);
            const QJsonObject opened = run.next(15000);
            QCOMPARE(opened.value(QStringLiteral("keyless")), QJsonValue(true));
            QVERIFY(opened.value(QStringLiteral("userData")).isNull());
            QVERIFY(run.quit());
        }
        _keyring->thaw();
        QVERIFY(!QFileInfo::exists(keyFile()));
        QVERIFY(sealedRows(db()) == sealed);
        StoreRun again(*_keyring, _store);
        QCOMPARE(again.next().value(QStringLiteral("userData")).toString(), QStringLiteral("session-1"));
        QVERIFY(again.quit());
    }

    // The keyring comes back while the program runs signed out: the next sign-in is sealed
    // under the keyring's key and replaces the old session, as every sign-in does.
    void signInAfterTheKeyringIsBackIsKept()
    {
        sealSession(QStringLiteral("session-1"));
        QVERIFY(_keyring->stop());
        {
            StoreRun run(*_keyring, _store);
            QCOMPARE(run.next().value(QStringLiteral("keyless")), QJsonValue(true));
            QVERIFY(_keyring->start());
            const QJsonObject signedIn = run.signIn(QStringLiteral("session-3"));
            QCOMPARE(signedIn.value(QStringLiteral("keyless")), QJsonValue(false));
            QVERIFY(run.quit());
        }
        QVERIFY(!QFileInfo::exists(keyFile()));
        StoreRun again(*_keyring, _store);
        const QJsonObject opened = again.next();
        QCOMPARE(opened.value(QStringLiteral("userData")).toString(), QStringLiteral("session-3"));
        QVERIFY(again.quit());
    }

    // A locked keyring that cannot be unlocked refuses the new key: signed out with the
    // reason, and still no key file beside the data.
    void lockedKeyringRefusesANewKey()
    {
        QVERIFY(_keyring->lock());
        StoreRun run(*_keyring, _store);
        const QJsonObject opened = run.next();
        QCOMPARE(opened.value(QStringLiteral("keyless")), QJsonValue(true));
        QCOMPARE(notices(opened), QStringList{QString::fromLatin1(HiveService::kKeyDeniedNotice)});
        QVERIFY(run.quit());
        QVERIFY(!QFileInfo::exists(keyFile()));
    }

    // A locked keyring reads as holding no key: the sealed session is not replaced at start,
    // but a sign-in the keyring refuses to keep removes it, so unlocking the keyring later
    // does not bring the earlier person back.
    void lockedKeyringSignInRemovesTheSealedSession()
    {
        sealSession(QStringLiteral("session-1"));
        const auto sealed = sealedRows(db());
        QVERIFY(_keyring->lock());
        {
            StoreRun run(*_keyring, _store);
            const QJsonObject opened = run.next();
            QCOMPARE(opened.value(QStringLiteral("keyless")), QJsonValue(true));
            QVERIFY(opened.value(QStringLiteral("userData")).isNull());
            QCOMPARE(notices(opened), QStringList{QString::fromLatin1(HiveService::kKeyUnavailableNotice)});
            QVERIFY(run.quit());
        }
        QVERIFY(sealedRows(db()) == sealed);
        {
            StoreRun run(*_keyring, _store);
            QCOMPARE(run.next().value(QStringLiteral("keyless")), QJsonValue(true));
            const QJsonObject signedIn = run.signIn(QStringLiteral("session-2"));
            QCOMPARE(signedIn.value(QStringLiteral("keyless")), QJsonValue(true));
            QCOMPARE(signedIn.value(QStringLiteral("userData")).toString(), QStringLiteral("session-2"));
            QVERIFY(run.quit());
        }
        QVERIFY(!QFileInfo::exists(keyFile()));
        QVERIFY(sealedRows(db()).empty());
        // Unlocked again (a new start of the keyring with its password): nobody is signed in.
        QVERIFY(_keyring->stop());
        QVERIFY(_keyring->start());
        StoreRun again(*_keyring, _store);
        QVERIFY(again.next().value(QStringLiteral("userData")).isNull());
        QVERIFY(again.quit());
    }

    // With no Secret Service at all and nothing sealed yet, the key goes to a private file.
    void noCredentialStoreAndNothingSealedUsesAKeyFile()
    {
        QVERIFY(_keyring->stop());
        {
            StoreRun run(*_keyring, _store);
            const QJsonObject opened = run.next();
            QCOMPARE(opened.value(QStringLiteral("keyless")), QJsonValue(false));
            QCOMPARE(run.signIn(QStringLiteral("session-1")).value(QStringLiteral("keyless")), QJsonValue(false));
            QVERIFY(run.quit());
        }
        QVERIFY(QFileInfo::exists(keyFile()));
        QCOMPARE(QFile::permissions(keyFile()),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        StoreRun again(*_keyring, _store);
        QCOMPARE(again.next().value(QStringLiteral("userData")).toString(), QStringLiteral("session-1"));
        QVERIFY(again.quit());
    }
};

int main(int argc, char *argv[])
{
    const QByteArray childDir = qgetenv(kChildDir);
    QCoreApplication app(argc, argv);
    if (!childDir.isEmpty())
        return childMain(QString::fromLocal8Bit(childDir));
    TestCredentialStore t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_credential_store.moc"
