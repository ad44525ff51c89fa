#pragma once
// A process runner that records every command and answers from a script, so tests see the
// exact argv without running anything.
#include "Support/process_runner.h"

#include <QList>
#include <QPair>

class FakeProcessRunner : public ProcessRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
    };
    QList<Call> calls;
    ProcessResult answer{.started = true, .exitCode = 0, .crashed = false, .standardOutput = {}, .standardError = {}};

    QCoro::Task<ProcessResult> run(QString program, QStringList arguments) override
    {
        calls.append({program, arguments});
        co_return answer;
    }
};
