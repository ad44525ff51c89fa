/*
 * Builds the late-arrival form and turns what is entered there into a leave request. The chosen
 * time is kept in _input while the reason stays in its text field until input() joins the two in
 * one copy. Taps on the time box and on Submit start tasks through runDetached, and rebuild()
 * brings the time box back in line with _input whenever the time changes.
 */
#include "Ui/MobileUI/MainScreen/LateScreen/late_screen.h"
#include "Providers/provider_container.h"
#include "Support/detached.h"
#include "Ui/MobileUI/MainScreen/phone_form.h"
#include "Ui/MobileUI/mobile_widgets.h"
#include "Ui/ReusableWidgets/form_parts.h"
#include "Ui/ReusableWidgets/live_clock.h"
#include "Ui/ReusableWidgets/pickers.h"
#include "Ui/ReusableWidgets/tab_selector.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

MobileLateScreen::MobileLateScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container)
{
    setObjectName(QStringLiteral("mobileLateScreen"));
    QVBoxLayout *layout = PhoneForm::pageBody(this, QStringLiteral("Late"));
    QWidget *body = layout->parentWidget();
    QLabel *intro = FormParts::grey(QStringLiteral("Write Your Reason"), body);
    intro->setAlignment(Qt::AlignCenter);
    layout->addWidget(intro);
    layout->addWidget(FormParts::divider(body));

    _clock = new LiveClock(kClockPattern, body);
    // The mask keeps the low 24 bits, red, green and blue, and the zero fill keeps six hex digits:
    // a value of 0xFF is written as 0000ff, where a bare "ff" would not be a valid colour.
    _clock->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 40px; color: #%1;")
                              .arg(TabSelector::kAccent & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    layout->addWidget(_clock);
    layout->addWidget(FormParts::divider(body));

    layout->addWidget(FormParts::heading(QStringLiteral("Time To Reach Office"), body));
    layout->addWidget(FormParts::divider(body));
    _time = FormParts::pickerBox(QStringLiteral("reachTime"), body);
    layout->addWidget(_time, 0, Qt::AlignLeft);

    layout->addWidget(FormParts::heading(QStringLiteral("Reason Why You Are Late?"), body));
    _reason = FormParts::reasonField(body);
    PhoneForm::makePhoneReasonField(_reason);
    layout->addWidget(_reason, 1);

    _submit = makeMobileButton(QStringLiteral("Submit"), body);
    _submit->setObjectName(QStringLiteral("submit"));
    layout->addWidget(_submit);

    connect(_time, &QPushButton::clicked, this,
            [this] { runDetached(pickReachTime(), QStringLiteral("choosing the arrival time")); });
    connect(_submit, &QPushButton::clicked, this,
            [this] { runDetached(submit(), QStringLiteral("sending a late arrival")); });
    rebuild();
}

// _input.reason is not updated while the user types, so the text is read from the field here, into
// a copy.
LateInput MobileLateScreen::input() const
{
    LateInput in = _input;
    in.reason = _reason->toPlainText();
    return in;
}

void MobileLateScreen::rebuild() { _time->setText(timeBoxText(_input.reachTime)); }

QCoro::Task<void> MobileLateScreen::pickReachTime()
{
    return pickTimeInto(this, _input.reachTime, [this] { rebuild(); });
}

QCoro::Task<void> MobileLateScreen::submit()
{
    PhoneForm::dropKeyboardFocus();
    const LateInput in = input();
    // An empty problem means the input passed. The request below is built either way, so request()
    // also runs on input that failed, possibly with no time chosen.
    std::optional<QString> problem = in.problem(ReasonRule::phone());
    if (!problem)
        PhoneForm::logChosenTime(in.reachTime);
    return submitLeave(this, _container.officeReposityProvider(), std::move(problem), in.request(),
                       QStringLiteral("Late Time and reason added"), [this] {
                           // The time box shows _input and not a state of its own, so rebuild()
                           // has to come after the reset or the old time would stay on view.
                           _reason->clear();
                           _input.reachTime.reset();
                           rebuild();
                       });
}
