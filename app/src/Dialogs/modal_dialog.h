#pragma once
#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>

class QDialog;

// Every modal dialog of the program opens through here: window-modal, closed only by its
// own buttons, awaited without a nested event loop. Tests put a hook in place that acts on
// the open dialog (types, clicks) as a person would, so nothing ever blocks.
class ModalDialog {
public:
    // Shows the dialog over the root window and completes with its result code once it
    // closes. The dialog is deleted afterwards.
    static QCoro::Task<int> show(QDialog *dialog);

    // Called once for each dialog just after it opened (tests).
    using Hook = std::function<void(QDialog &)>;
    static void setHookForTesting(Hook hook);
    // The dialog open now, if any.
    static QDialog *current();
};
