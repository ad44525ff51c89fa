#include "Dialogs/modal_dialog.h"
#include "constants/string_constants.h"

#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QTimer>

namespace {
ModalDialog::Hook g_hook;
QPointer<QDialog> g_current;
} // namespace

void ModalDialog::setHookForTesting(Hook hook) { g_hook = std::move(hook); }

QDialog *ModalDialog::current() { return g_current; }

QCoro::Task<int> ModalDialog::show(QDialog *dialog)
{
    QPointer<QDialog> guard(dialog);
    if (QWidget *root = StringConstants::mainNav(); root && !dialog->parentWidget())
        dialog->setParent(root, dialog->windowFlags() | Qt::Dialog);
    dialog->setWindowModality(Qt::WindowModal);
    g_current = dialog;
    dialog->open();
    // The keyboard goes with the dialog, whether or not the window manager moves it there.
    dialog->activateWindow();
    if (g_hook)
        QTimer::singleShot(0, dialog, [dialog] {
            if (g_hook)
                g_hook(*dialog);
        });
    const QPointer<QWidget> owner = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    const int result = co_await qCoro(dialog, &QDialog::finished);
    // And comes back to the window the dialog was opened from.
    if (owner)
        owner->activateWindow();
    if (guard)
        guard->deleteLater();
    co_return result;
}
