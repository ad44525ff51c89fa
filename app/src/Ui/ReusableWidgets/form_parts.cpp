#include "Ui/ReusableWidgets/form_parts.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

namespace FormParts {

QLabel *title(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("pageTitle"));
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 20px;"));
    return label;
}

QLabel *heading(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 15px;"));
    return label;
}

QLabel *grey(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: grey;"));
    return label;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #E0E0E0; border: none;"));
    return line;
}

QPushButton *pickerBox(const QString &objectName, QWidget *parent)
{
    auto *box = new QPushButton(parent);
    box->setObjectName(objectName);
    box->setCursor(Qt::PointingHandCursor);
    box->setMinimumWidth(160);
    box->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 1px solid #BDBDBD; border-radius: 6px;"
                                      " padding: 8px 14px; }"
                                      "QPushButton:focus { border-color: #FF7A6C; }"));
    return box;
}

QPlainTextEdit *reasonField(QWidget *parent)
{
    auto *field = new QPlainTextEdit(parent);
    field->setObjectName(QStringLiteral("reason"));
    field->setTabChangesFocus(true);
    field->setMinimumHeight(120);
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; border: 1px solid #BDBDBD; border-radius: 6px; }"));
    return field;
}

QPushButton *submitButton(bool withArrow, QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("Submit"), parent);
    button->setObjectName(QStringLiteral("submit"));
    button->setCursor(Qt::PointingHandCursor);
    if (withArrow) {
        button->setIcon(button->style()->standardIcon(QStyle::SP_ArrowForward));
        // The arrow after the text.
        button->setLayoutDirection(Qt::RightToLeft);
    }
    button->setStyleSheet(QStringLiteral("QPushButton { background: black; color: white; border-radius: 6px;"
                                         " padding: 8px 24px; font-weight: bold; }"));
    return button;
}

} // namespace FormParts
