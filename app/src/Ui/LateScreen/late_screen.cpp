/*
 * Lays out a scrollable page for reporting a late arrival and sends the report. The chosen time
 * lives in _input and is shown by rebuild(), while the reason stays in its text field until
 * input() joins the two. Both buttons start their tasks detached from the click, and a callback
 * given to submitLeave() empties the form.
 */
#include "Ui/LateScreen/late_screen.h"
#include "Providers/provider_container.h"
#include "Support/detached.h"
#include "Ui/ReusableWidgets/form_parts.h"
#include "Ui/ReusableWidgets/live_clock.h"
#include "Ui/ReusableWidgets/pickers.h"
#include "Ui/ReusableWidgets/tab_selector.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

LateScreen::LateScreen(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container)
{
    setObjectName(QStringLiteral("lateScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    // The body follows the width of the viewport, which is what allows the horizontal bar to be
    // switched off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Tab goes straight to the controls; the area scrolls to whichever has the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto *body = new QWidget(scroll);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(FormParts::title(QStringLiteral("Late"), body));
    layout->addWidget(FormParts::grey(QStringLiteral("Write Your Reason"), body));
    layout->addWidget(FormParts::divider(body));

    _clock = new LiveClock(kClockPattern, body);
    // The mask drops the bits above the 24 colour bits and the padding keeps six digits:
    // 0xFF0A0B0C becomes 0a0b0c, where an unpadded number would give five.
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
    layout->addWidget(_reason, 1);

    _submit = FormParts::submitButton(false, body);
    layout->addWidget(_submit, 0, Qt::AlignHCenter);
    scroll->setWidget(body);

    connect(_time, &QPushButton::clicked, this,
            [this] { runDetached(pickReachTime(), QStringLiteral("choosing the arrival time")); });
    connect(_submit, &QPushButton::clicked, this,
            [this] { runDetached(submit(), QStringLiteral("sending a late arrival")); });
    rebuild();
}

LateInput LateScreen::input() const
{
    // The reason in _input is not kept up to date; the copy takes the text from the field at the
    // moment of the call.
    LateInput in = _input;
    in.reason = _reason->toPlainText();
    return in;
}

void LateScreen::rebuild() { _time->setText(timeBoxText(_input.reachTime)); }

QCoro::Task<void> LateScreen::pickReachTime()
{
    return pickTimeInto(this, _input.reachTime, [this] { rebuild(); });
}

QCoro::Task<void> LateScreen::submit()
{
    // One snapshot feeds both the check and the request, so what was checked is what is sent. This
    // is not a coroutine itself, so the snapshot is taken as soon as submit() is called.
    const LateInput in = input();
    return submitLeave(this, _container.officeReposityProvider(), in.problem(ReasonRule::desktop()), in.request(),
                       QStringLiteral("Late Time and reason added"), [this] {
                           _reason->clear();
                           _input.reachTime.reset();
                           rebuild();
                       });
}
