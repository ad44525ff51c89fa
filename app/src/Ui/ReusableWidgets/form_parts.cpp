/*
 * Creates the styled labels, boxes, fields and buttons of the request pages, and sets a
 * short-leave form's row to match its input. Each factory hands back a widget owned by the parent
 * it was given; signals are left for the page to connect. pickerRow combines two picker boxes with
 * their labels, and showShortLeaveChoice later updates that same row, so a page keeps the returned
 * struct.
 */
#include "Ui/ReusableWidgets/form_parts.h"
#include "Ui/ReusableWidgets/leave_request.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

namespace FormParts {

QLabel *title(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Object names such as this one let a widget be found with findChild or matched in a style
    // sheet.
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
    // The line is the widget's own background, one pixel high, since the style sheet removes the
    // frame's border.
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #E0E0E0; border: none;"));
    return line;
}

QPushButton *pickerBox(const QString &objectName, QWidget *parent)
{
    auto *box = new QPushButton(parent);
    box->setObjectName(objectName);
    box->setCursor(Qt::PointingHandCursor);
    // Keeps the box from jumping in width between the placeholder and a short time.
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
    field->setAccessibleName(QStringLiteral("Reason"));
    field->setTabChangesFocus(true);
    field->setMinimumHeight(120);
    field->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: white; border: 1px solid #BDBDBD; border-radius: 6px; }"));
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

// The layout comes back without a parent, so the caller has to add it to the page's layout. The
// widgets already belong to `parent`.
PickerRow pickerRow(const QString &firstLabel, const QString &firstName, const QString &secondName, int spacing,
                    QWidget *parent)
{
    // The initialisers follow the member order of PickerRow and run left to right. Creating the
    // first box before the second also gives that Tab order.
    PickerRow row{new QLabel(firstLabel, parent), pickerBox(firstName, parent),
                  new QLabel(QStringLiteral("To"), parent), pickerBox(secondName, parent), new QHBoxLayout};
    row.layout->setSpacing(spacing);
    row.layout->addWidget(row.firstLabel);
    row.layout->addWidget(row.first);
    row.layout->addWidget(row.toLabel);
    row.layout->addWidget(row.second);
    // Takes up the spare width so the boxes stay together at the left.
    row.layout->addStretch();
    return row;
}

// Can be called again after each change of mode or time. The labels and the second box need a
// parent by then, because showing a parentless widget opens it as a window.
void showShortLeaveChoice(const ShortLeaveInput &input, QLabel *caption, const PickerRow &row)
{
    // In the specific-time mode both boxes show, as a span; in other modes the first box alone
    // stands for the time of leaving.
    const bool span = input.mode == ModeType::forSpecificTime;
    caption->setText(span ? QStringLiteral("Select Short Leave Time") : QStringLiteral("Time To Office Out"));
    row.firstLabel->setVisible(span);
    row.toLabel->setVisible(span);
    row.second->setVisible(span);
    row.first->setText(timeBoxText(input.first));
    // Set even while the box is hidden, so a second time chosen earlier is there again when the
    // mode switches back.
    row.second->setText(timeBoxText(input.second));
}

} // namespace FormParts
