#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <memory>

// What a finished system command left behind.
struct ProcessResult {
    bool started = false; // false: the program could not be run at all
    int exitCode = -1;
    bool crashed = false;
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs system commands: a program and its argument list, never through a shell, so no
// argument is ever read as shell syntax. Tests hand in their own to see the exact argv.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Starts the command and completes once it has ended (or failed to start).
    virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments) = 0;
};

// The real one, on QProcess.
class QProcessRunner : public ProcessRunner {
public:
    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override;
};

// The process-wide runner (a QProcessRunner unless a test put another in place).
std::shared_ptr<ProcessRunner> processRunner();
void setProcessRunner(std::shared_ptr<ProcessRunner> runner);
