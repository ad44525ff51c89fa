/*
 * Builds the scrolling frame of a phone request page and adapts text entry to an on-screen
 * keyboard. The page asks for its body column first and fills it; the reason field then gets its
 * look and an event filter that turns Enter into the end of editing. The remaining helpers drop
 * the focus and log a chosen time.
 */
#include "Ui/MobileUI/MainScreen/phone_form.h"
#include "Support/logging.h"
#include "Ui/MobileUI/mobile_widgets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
class EndEditingOnEnter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                if (auto *w = qobject_cast<QWidget *>(watched))
                    w->clearFocus();
                // Consuming the key keeps the field from inserting a line break.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};
} // namespace

namespace PhoneForm {

QVBoxLayout *pageBody(QWidget *page, const QString &title)
{
    auto *outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new MobileAppBar(title, {}, page));
    auto *scroll = new QScrollArea(page);
    // The body follows the viewport's width, which is why the horizontal bar can be off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);
    auto *body = new QWidget(scroll);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 8, 16, 16);
    layout->setSpacing(10);
    scroll->setWidget(body);
    return layout;
}

void makePhoneReasonField(QPlainTextEdit *field)
{
    field->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: #EEEEEE; border: none; border-radius: 6px; padding: 4px; }"));
    // The field is the filter's parent, so both are destroyed together.
    field->installEventFilter(new EndEditingOnEnter(field));
}

void dropKeyboardFocus()
{
    if (QWidget *focused = QApplication::focusWidget())
        focused->clearFocus();
}

void logChosenTime(const std::optional<QTime> &time)
{
    if (!time)
        return;
    // In a US English locale 9:05 AM loses its marker, while 9:05 PM keeps "PM".
    qCInfo(lcUi).noquote() << QLocale().toString(*time, QLocale::ShortFormat).remove(QStringLiteral("AM"));
}

} // namespace PhoneForm
