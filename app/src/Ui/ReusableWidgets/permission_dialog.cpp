/*
 * Builds a frameless question with two buttons and turns a click into the dialog's result: one
 * button is wired to accept, the other to reject. The key handler drops Escape before QDialog sees
 * it, so that key gives no result at all.
 */
#include "Ui/ReusableWidgets/permission_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

PermissionDialog::PermissionDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      _officeOut(new QPushButton(QStringLiteral("Office Out"), this)),
      _cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("permissionDialog"));
    // What a screen reader names the dialog by; the frameless window shows no title bar.
    setWindowTitle(QStringLiteral("Office Out"));
    // The selector matches the object name set above, so the white background and rounded corners
    // stay on the dialog and do not spread to its labels and buttons. Change both names together.
    setStyleSheet(QStringLiteral("#permissionDialog { background: white; border-radius: 12px; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);

    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DialogCloseButton).pixmap(40, 40));
    icon->setStyleSheet(QStringLiteral("background: #FFEBEE; border-radius: 24px; padding: 8px;"));
    layout->addWidget(icon, 0, Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("Office Out"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px;"));
    layout->addWidget(title, 0, Qt::AlignCenter);
    auto *text = new QLabel(QStringLiteral("Once time added, could not be changed"), this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text, 0, Qt::AlignCenter);

    auto *row = new QHBoxLayout;
    for (QPushButton *b : {_officeOut, _cancel}) {
        b->setFixedSize(120, 36);
        // With auto-default off, the dialog has no default button for Enter to press, so a stray
        // Enter cannot confirm the office-out.
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    _officeOut->setObjectName(QStringLiteral("officeOut"));
    _cancel->setObjectName(QStringLiteral("cancel"));
    _officeOut->setStyleSheet(QStringLiteral("QPushButton { background: black; color: white; border-radius: 6px; }"));
    _cancel->setStyleSheet(QStringLiteral("QPushButton { background: #E0E0E0; color: black; border-radius: 6px; }"));
    layout->addLayout(row);

    connect(_officeOut, &QPushButton::clicked, this, &QDialog::accept);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void PermissionDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog would turn Escape into reject(), which a caller cannot tell from Cancel. Other keys
    // keep their usual handling.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
