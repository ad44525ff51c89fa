#include "Support/detached.h"
#include "Support/logging.h"
#include <exception>

namespace {
QCoro::Task<void> guarded(QCoro::Task<void> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(lcTask).noquote() << what << "failed:" << e.what();
    } catch (...) {
        qCWarning(lcTask).noquote() << what << "failed with an unknown error";
    }
}
} // namespace

void runDetached(QCoro::Task<void> task, const QString &what)
{
    // The coroutine keeps running after its Task handle is dropped.
    (void)guarded(std::move(task), what);
}
