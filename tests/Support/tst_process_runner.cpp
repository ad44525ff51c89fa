/*
 * Runs real programs through QProcessRunner and checks the ProcessResult that comes back, blocking
 * on each task with waitForTask. The cases cover arguments passed on untouched, a non-zero exit
 * code with its error output, and a program that cannot be started, which has to come back as a
 * result with started false.
 */
#include "Support/process_runner.h"
#include "support/wait_for.h"

#include <QElapsedTimer>
#include <QTest>

class TestProcessRunner : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Arguments reach the program as they are: nothing is read as shell syntax.
    void argumentsAreNeverShellSyntax()
    {
        QProcessRunner runner;
        const QStringList arguments{QStringLiteral("a b"), QStringLiteral("$HOME;rm -rf x"), QStringLiteral("`id`|&")};
        // printf repeats its format while arguments remain, so each argument gets its own
        // brackets; splitting "a b" at the space would print [a][b].
        const ProcessResult r = waitForTask(
            runner.run(QStringLiteral("printf"), QStringList{QStringLiteral("[%s]")} + arguments));
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.standardOutput, QByteArray("[a b][$HOME;rm -rf x][`id`|&]"));
    }

    void exitCodeAndErrorOutputAreKept()
    {
        QProcessRunner runner;
        const ProcessResult r = waitForTask(
            runner.run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo oops >&2; exit 3")}));
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 3);
        QCOMPARE(r.standardError, QByteArray("oops\n"));
    }

    void aMissingProgramEndsAtOnce()
    {
        QProcessRunner runner;
        QElapsedTimer t;
        t.start();
        const ProcessResult r = waitForTask(runner.run(QStringLiteral("presentia-no-such-program"), {}));
        QVERIFY(!r.started);
        QVERIFY(!r.standardError.isEmpty());
        QVERIFY2(t.elapsed() < 10000, "waited for a program that could not start");
    }
};

QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_process_runner.moc"
