/*
 * Keeps the state of the short-leave and late forms and carries it from picker to service. A click
 * starts a detached picker task, which stores the result in the form's input and redraws the
 * boxes. Submitting takes a copy of the input, checks it, optionally reports the time, sends the
 * request, and resets the form only after success. Since the page can be destroyed during a wait,
 * a PageLife taken beforehand is tested before any state is touched. attach has to come before the
 * other calls that use the widgets.
 */
#include "Ui/ReusableWidgets/leave_form.h"
#include "Providers/provider_container.h"
#include "Support/detached.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "Ui/ReusableWidgets/pickers.h"
#include "constants/string_constants.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

QCoro::Task<bool> pickTimeInto(QObject *page, std::optional<QTime> &slot)
{
    const PageLife life(page);
    const std::optional<QTime> chosen = co_await pickTime(timeOfDayNow());
    // `slot` usually belongs to a form that goes with the page, so this test has to precede the
    // write.
    if (!life || !chosen)
        co_return false;
    slot = chosen;
    co_return true;
}

QCoro::Task<bool> pickDateInto(QObject *page, std::optional<QDate> &slot)
{
    const PageLife life(page);
    const QDate first = firstPickableDay();
    const QDate last = lastPickableDay();
    // The calendar opens on the first day it allows.
    const std::optional<QDate> chosen = co_await pickDate(first, first, last);
    if (!life || !chosen)
        co_return false;
    slot = chosen;
    co_return true;
}

namespace {
// Refuses with the first failed check's message; true when the input may be sent.
bool passes(const std::optional<QString> &problem)
{
    if (!problem)
        return true;
    StringConstants::showToast(false, *problem);
    return false;
}

// True when the request was sent and the page still lives to be reset.
QCoro::Task<bool> sendFrom(QObject *page, ProviderContainer &container, LeaveRequest request, QString successText)
{
    const PageLife life(page);
    // This shared pointer is handed on to the sending task, so the service does not depend on the
    // page for its lifetime.
    std::shared_ptr<OffcieService> repository = container.officeReposityProvider();
    const bool sent = co_await sendLeaveRequest(std::move(repository), std::move(request), life, std::move(successText));
    // `life` is tested again after the wait. False covers both a failed send and a vanished page,
    // and in either case the caller must leave its widgets alone.
    co_return life && sent;
}
} // namespace

void ShortLeaveForm::attach(const Parts &parts)
{
    _parts = parts;
    // The page as context ends the connection with the page, but the lambda holds this form, which
    // therefore has to live as long.
    QObject::connect(_parts.first, &QPushButton::clicked, _page,
                     [this] { runDetached(pickFirstTime(), QStringLiteral("choosing a short-leave time")); });
    QObject::connect(_parts.second, &QPushButton::clicked, _page,
                     [this] { runDetached(pickSecondTime(), QStringLiteral("choosing a short-leave time")); });
    rebuild();
}

void ShortLeaveForm::setMode(ModeType mode)
{
    _input.mode = mode;
    rebuild();
}

// The reason text is held by the widget alone; `_input` has the mode and the times, and the two
// are joined here.
ShortLeaveInput ShortLeaveForm::input() const
{
    ShortLeaveInput in = _input;
    in.reason = _parts.reason->toPlainText();
    return in;
}

void ShortLeaveForm::rebuild()
{
    const bool span = _input.mode == ModeType::forSpecificTime;
    // The callback is called without a test, so the form needs a real one from its constructor.
    _showMode(_input.mode);
    _parts.caption->setText(span ? QStringLiteral("Select Short Leave Time") : QStringLiteral("Time To Office Out"));
    _parts.fromLabel->setVisible(span);
    _parts.toLabel->setVisible(span);
    _parts.second->setVisible(span);
    _parts.first->setText(timeBoxText(_input.first));
    _parts.second->setText(timeBoxText(_input.second));
}

// Awaited results are held in a variable before they are tested: GCC 12 resumed a bad
// continuation when the co_await stood inside the condition itself.
QCoro::Task<void> ShortLeaveForm::pickFirstTime()
{
    const bool stored = co_await pickTimeInto(_page, _input.first);
    if (stored)
        rebuild();
}

QCoro::Task<void> ShortLeaveForm::pickSecondTime()
{
    const bool stored = co_await pickTimeInto(_page, _input.second);
    if (stored)
        rebuild();
}

QCoro::Task<void> ShortLeaveForm::submit(ReasonRule rule, ChosenTimeNote noteTime)
{
    // One snapshot serves the checks, the note and the request, so edits made while sending do not
    // alter what goes out.
    const ShortLeaveInput in = input();
    if (!passes(in.problem(rule)))
        co_return;
    if (noteTime)
        noteTime(in.first);
    const bool sent = co_await sendFrom(_page, _container, in.request(), QStringLiteral("Short Leave Applied For Request"));
    // After a failure the times and the reason stay in place for another try.
    if (!sent)
        co_return;
    // The mode stays; what was asked for is done.
    _parts.reason->clear();
    // An empty optional makes the box read "Select Time" again after rebuild.
    _input.first.reset();
    _input.second.reset();
    rebuild();
}

void LateForm::attach(QPushButton *timeBox, QPlainTextEdit *reason)
{
    _time = timeBox;
    _reason = reason;
    QObject::connect(_time, &QPushButton::clicked, _page,
                     [this] { runDetached(pickReachTime(), QStringLiteral("choosing the arrival time")); });
    rebuild();
}

LateInput LateForm::input() const
{
    LateInput in = _input;
    in.reason = _reason->toPlainText();
    return in;
}

// The reason needs no redraw, as its field already holds the text.
void LateForm::rebuild() { _time->setText(timeBoxText(_input.reachTime)); }

QCoro::Task<void> LateForm::pickReachTime()
{
    const bool stored = co_await pickTimeInto(_page, _input.reachTime);
    if (stored)
        rebuild();
}

QCoro::Task<void> LateForm::submit(ReasonRule rule, ChosenTimeNote noteTime)
{
    const LateInput in = input();
    // A refused input ends here, before the time is noted or anything is sent.
    if (!passes(in.problem(rule)))
        co_return;
    if (noteTime)
        noteTime(in.reachTime);
    const bool sent = co_await sendFrom(_page, _container, in.request(), QStringLiteral("Late Time and reason added"));
    if (!sent)
        co_return;
    // Reached only when the page is still alive, so both widgets can be used.
    _reason->clear();
    _input.reachTime.reset();
    rebuild();
}
