#pragma once
#include <QString>
#include <QCoro/QCoroTask>

// Starts a task without waiting for it. An unawaited task would drop its exception
// silently, so every fire-and-forget request goes through here and a failure is logged
// once, with what was being done.
void runDetached(QCoro::Task<void> task, const QString &what);

template<typename T>
void runDetached(QCoro::Task<T> task, const QString &what)
{
    runDetached([](QCoro::Task<T> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task)), what);
}
