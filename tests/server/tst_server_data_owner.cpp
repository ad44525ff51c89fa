// The administration commands as another user than the data folder's owner: refused before
// they touch anything, with the owner named; as the owner they work. Real executable, real
// users (needs root to hand a folder to another user).
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Runs the built server executable as a child process against a data folder handed to the user
// nobody, and checks that commands started as root are refused while the same kind of command
// works for nobody. initTestCase builds and fills that folder once, and the tests after it share
// it, so a refusal is measured against a folder that already has content. run starts a command and
// returns its exit code and output; inventory turns a folder into a sorted list that can be
// compared before and after.
struct Run {
    int code;
    QString out, err;
};

// An empty prefix runs the server as the test's own user; otherwise the prefix is a launcher
// command line and the server becomes its argument.
Run run(const QStringList &prefix, const QStringList &args)
{
    QProcess p;
    const QStringList command = prefix + QStringList{QStringLiteral(PRESENTIA_SERVER_BIN)} + args;
    p.start(command.first(), command.mid(1));
    // A program that cannot be started ends up here too, not only one still running after 60
    // seconds.
    if (!p.waitForFinished(60000))
        return {-1, {}, QStringLiteral("did not finish")};
    // A crash is reported as -1, so it cannot pass for the exit code 1 that a refusal must give.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// Every path below `dir` with its owner, to see that a refused command changed nothing.
QStringList inventory(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // lstat looks at a link itself, so the owner listed is the link's and not its target's.
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        out << path + QLatin1Char(' ') + QString::number(st.st_uid);
    }
    // Directory iteration has no promised order, so two lists of the same folder are only
    // comparable once sorted.
    out.sort();
    return out;
}
} // namespace

class TestServerDataOwner : public QObject {
    Q_OBJECT
    QTemporaryDir _top;
    QString _data;
    uid_t _nobody = 0;
    gid_t _nogroup = 0;
    QStringList _asNobody;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips the tests of the whole class.
        if (::geteuid() != 0)
            QSKIP("handing a folder to another user needs root");
        const passwd *pw = ::getpwnam("nobody");
        if (!pw)
            QSKIP("no user nobody on this system");
        _nobody = pw->pw_uid;
        _nogroup = pw->pw_gid;
        // Changes user and group and drops root's supplementary groups before starting whatever
        // follows in the argument list.
        _asNobody = {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(_nobody),
                     QStringLiteral("--regid=%1").arg(_nogroup), QStringLiteral("--clear-groups")};
        // QTemporaryDir gives access to its owner alone; the execute bits let nobody pass through
        // this root-owned folder to reach data.
        QVERIFY(QFile::setPermissions(_top.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                       | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                       | QFileDevice::ExeOther));
        _data = _top.path() + QStringLiteral("/data");
        QVERIFY(QDir().mkpath(_data));
        QCOMPARE(::chown(QFile::encodeName(_data).constData(), _nobody, _nogroup), 0);
        // The owner sets the folder up, as the service would at its first start.
        const Run seeded = run(_asNobody, {QStringLiteral("seed-demo"), QStringLiteral("--data"), _data});
        QVERIFY2(seeded.code == 0, qPrintable(seeded.err));
        const Run tls = run(_asNobody, {QStringLiteral("init-tls"), QStringLiteral("--data"), _data});
        QVERIFY2(tls.code == 0, qPrintable(tls.err));
    }

    void anotherUserIsRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("employee-add") << QStringList{QStringLiteral("employee-add"), QStringLiteral("--email"),
                                                     QStringLiteral("a@example.com")};
        QTest::newRow("seed-demo") << QStringList{QStringLiteral("seed-demo")};
        QTest::newRow("release-key") << QStringList{QStringLiteral("release-key")};
        QTest::newRow("init-tls") << QStringList{QStringLiteral("init-tls")};
        QTest::newRow("list") << QStringList{QStringLiteral("list"), QStringLiteral("employees")};
        // If this were not refused the server would keep running, and run would give up with -1
        // after its timeout.
        QTest::newRow("serve") << QStringList{QStringLiteral("serve"), QStringLiteral("--port"), QStringLiteral("0")};
    }
    void anotherUserIsRefused()
    {
        QFETCH(QStringList, args);
        const QStringList before = inventory(_data);
        // The empty prefix leaves the command running as root.
        const Run r = run({}, args + QStringList{QStringLiteral("--data"), _data});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("belongs to nobody, not to root")), qPrintable(r.err));
        // The suggested command repeats the refused subcommand, which is why args must start with
        // it.
        QVERIFY2(r.err.contains(QStringLiteral("runuser -u nobody -- presentia-server ") + args.first()),
                 qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        QCOMPARE(inventory(_data), before);
    }

    void theOwnerIsServed()
    {
        const Run added = run(_asNobody, {QStringLiteral("employee-add"), QStringLiteral("--data"), _data,
                                          QStringLiteral("--email"), QStringLiteral("owner@example.com")});
        QVERIFY2(added.code == 0, qPrintable(added.err));
        const Run listed = run(_asNobody,
                               {QStringLiteral("list"), QStringLiteral("employees"), QStringLiteral("--data"), _data});
        QVERIFY2(listed.code == 0 && listed.out.contains(QLatin1String("owner@example.com")), qPrintable(listed.err));
        // Covers what initTestCase created as well as the employee just added.
        for (const QString &entry : inventory(_data))
            QVERIFY2(entry.endsWith(QLatin1Char(' ') + QString::number(_nobody)), qPrintable(entry));
    }

    // A folder that is not there yet belongs to whoever makes it.
    void aNewFolderIsMadeByTheCaller()
    {
        const QString fresh = _top.path() + QStringLiteral("/fresh");
        const Run r = run({}, {QStringLiteral("seed-demo"), QStringLiteral("--data"), fresh});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(QFileInfo(fresh).ownerId(), ::geteuid());
    }
};

QTEST_GUILESS_MAIN(TestServerDataOwner)
#include "tst_server_data_owner.moc"
