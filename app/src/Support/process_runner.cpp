#include "Support/process_runner.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroTimer>
#include <QProcess>

namespace {
std::shared_ptr<ProcessRunner> &runnerSlot()
{
    static std::shared_ptr<ProcessRunner> runner = std::make_shared<QProcessRunner>();
    return runner;
}
} // namespace

QCoro::Task<ProcessResult> QProcessRunner::run(QString program, QStringList arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Nothing is written to the command; it must not wait for our input.
    process.setStandardInputFile(QProcess::nullDevice());
    ProcessResult result;
    process.start();
    // Waiting on "started" alone would sit out its whole time limit when the program cannot
    // be run at all; the state tells both outcomes within a few milliseconds.
    while (process.state() == QProcess::Starting)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart) {
        result.standardError = process.errorString().toUtf8();
        co_return result;
    }
    result.started = true;
    // An installer may wait for a password prompt as long as the person takes.
    co_await qCoro(process).waitForFinished(std::chrono::milliseconds(-1));
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    co_return result;
}

std::shared_ptr<ProcessRunner> processRunner() { return runnerSlot(); }

void setProcessRunner(std::shared_ptr<ProcessRunner> runner)
{
    runnerSlot() = runner ? std::move(runner) : std::make_shared<QProcessRunner>();
}
