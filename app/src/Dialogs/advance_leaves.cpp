/*
 * Builds a frameless dialog that asks for a reason and hands it back trimmed. The constructor
 * stacks title, heading, text field and button, and wires the button to submit(), which either
 * stores the text and accepts, or shows a toast and leaves the dialog open. Callers read reason()
 * after acceptance.
 */
#include "Dialogs/advance_leaves.h"
#include "constants/string_constants.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kMinimumReasonLength = 3;
}

ReasonDialog::ReasonDialog(const QString &title, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), _field(new QPlainTextEdit(this)),
      _submit(new QPushButton(QStringLiteral("Submit"), this))
{
    setObjectName(QStringLiteral("reasonDialog"));
    // What a screen reader names the dialog by; the frameless window shows no title bar.
    setWindowTitle(title);
    // The selector uses the object name set above, so the white background and rounded corners do
    // not cascade into the child widgets.
    setStyleSheet(QStringLiteral("#reasonDialog { background: white; border-radius: 12px; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 20);
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("title"));
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px;"));
    layout->addWidget(titleLabel);
    auto *heading = new QLabel(QStringLiteral("Reason"), this);
    layout->addWidget(heading);
    _field->setObjectName(QStringLiteral("reasonField"));
    _field->setAccessibleName(QStringLiteral("Reason"));
    // Tab reaches Submit; a reason has no use for tab characters.
    _field->setTabChangesFocus(true);
    _field->setFrameShape(QFrame::NoFrame);
    _field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #EEEEEE; border-radius: 8px; }"));
    _field->setMinimumSize(420, 120);
    layout->addWidget(_field);
    _submit->setObjectName(QStringLiteral("submit"));
    layout->addWidget(_submit, 0, Qt::AlignCenter);
    connect(_submit, &QPushButton::clicked, this, &ReasonDialog::submit);
}

void ReasonDialog::submit()
{
    const QString text = _field->toPlainText();
    if (text.size() >= kMinimumReasonLength) {
        // Stored before accept(), because accept() emits the signals on which a waiting caller
        // reads reason().
        _reason = text.trimmed();
        accept();
        return;
    }
    StringConstants::showToast(false, QStringLiteral("Kindly Enter Reason"));
}

// QDialog routes Escape and close events here; with nothing done the dialog stays visible, and
// QDialog then ignores the close event.
void ReasonDialog::reject() {}
