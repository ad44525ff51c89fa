#pragma once
// Reading how a coroutine ended, from a test.
#include "CustomException/custom_exception.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <typeinfo>

// How a task ended: the CustomExcepton's message, "<other: type: text>" for any other
// failure, or a null string when it succeeded.
template<typename T>
QString failureOf(QCoro::Task<T> &&task)
{
    try {
        waitForTask(std::move(task));
    } catch (const CustomExcepton &e) {
        return e.exceptionmessage.isNull() ? QStringLiteral("") : e.exceptionmessage;
    } catch (const std::exception &e) {
        return QStringLiteral("<other: %1: %2>")
            .arg(QString::fromLatin1(typeid(e).name()), QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("<other: unknown>");
    }
    return {};
}
