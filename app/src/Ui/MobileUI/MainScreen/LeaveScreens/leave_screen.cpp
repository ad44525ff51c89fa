/*
 * Builds the short-leave form, in which the chosen mode decides how the caption and the two time
 * boxes are shown. Mode and times are kept in _input, and the reason stays in its text field until
 * input() adds it to a copy. A tap on an option goes through setMode(), a tap on a time box
 * through a pick task, and both end in rebuild(), which redraws the options, caption and boxes
 * from _input. Submitting checks such a copy and hands the outcome and the request to
 * submitLeave().
 */
#include "Ui/MobileUI/MainScreen/LeaveScreens/leave_screen.h"
#include "Providers/provider_container.h"
#include "Support/detached.h"
#include "Ui/MobileUI/MainScreen/mobile_tab_selector.h"
#include "Ui/MobileUI/MainScreen/phone_form.h"
#include "Ui/MobileUI/mobile_widgets.h"
#include "Ui/ReusableWidgets/form_parts.h"
#include "Ui/ReusableWidgets/pickers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

MobileLeaveScreen::MobileLeaveScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container)
{
    setObjectName(QStringLiteral("mobileLeaveScreen"));
    QVBoxLayout *layout = PhoneForm::pageBody(this, QStringLiteral("Short leave"));
    QWidget *body = layout->parentWidget();
    layout->addWidget(FormParts::heading(QStringLiteral("Select Categories"), body));
    layout->addWidget(FormParts::divider(body));

    // Both options share this callback and neither decides alone that it is selected: the tap
    // changes _input.mode, and rebuild() then tells both which mode is current.
    const auto onTap = [this](ModeType m) { setMode(m); };
    _early = new MobileTabSelector(ModeType::earlyOfficeOut, _input.mode, onTap, QStringLiteral("Early office Out"),
                                   body);
    _span = new MobileTabSelector(ModeType::forSpecificTime, _input.mode, onTap, QStringLiteral("For Specific Time"),
                                  body);
    auto *options = new QHBoxLayout;
    options->setSpacing(8);
    options->addWidget(_early);
    options->addWidget(_span);
    layout->addLayout(options);

    _caption = FormParts::heading(QString(), body);
    _caption->setObjectName(QStringLiteral("caption"));
    layout->addWidget(_caption);
    layout->addWidget(FormParts::divider(body));

    // The caption and the boxes start without their final texts; rebuild() at the end of the
    // constructor fills them in, so it must stay after the creation of every widget it touches.
    _times = FormParts::pickerRow(QStringLiteral("From"), QStringLiteral("firstTime"), QStringLiteral("secondTime"), 8,
                                  body);
    for (QPushButton *box : {_times.first, _times.second})
        box->setMinimumWidth(110);
    layout->addLayout(_times.layout);

    layout->addWidget(FormParts::heading(QStringLiteral("Write Your Reason"), body));
    layout->addWidget(FormParts::divider(body));
    _reason = FormParts::reasonField(body);
    PhoneForm::makePhoneReasonField(_reason);
    layout->addWidget(_reason, 1);

    _submit = makeMobileButton(QStringLiteral("Submit"), body);
    _submit->setObjectName(QStringLiteral("submit"));
    _submit->setIcon(_submit->style()->standardIcon(QStyle::SP_ArrowForward));
    // The arrow after the text.
    _submit->setLayoutDirection(Qt::RightToLeft);
    layout->addWidget(_submit);

    connect(_times.first, &QPushButton::clicked, this,
            [this] { runDetached(pickFirstTime(), QStringLiteral("choosing a short-leave time")); });
    connect(_times.second, &QPushButton::clicked, this,
            [this] { runDetached(pickSecondTime(), QStringLiteral("choosing a short-leave time")); });
    connect(_submit, &QPushButton::clicked, this,
            [this] { runDetached(submit(), QStringLiteral("sending a short leave")); });
    rebuild();
}

// Any mode other than forSpecificTime gives the early-out option, so a mode added later would land
// there too.
MobileTabSelector *MobileLeaveScreen::option(ModeType mode) const
{
    return mode == ModeType::forSpecificTime ? _span : _early;
}

// Only the mode changes; times already picked stay in _input, so switching to the other option and
// back does not lose them.
void MobileLeaveScreen::setMode(ModeType mode)
{
    _input.mode = mode;
    rebuild();
}

ShortLeaveInput MobileLeaveScreen::input() const
{
    ShortLeaveInput in = _input;
    in.reason = _reason->toPlainText();
    return in;
}

// Call this after each change to _input's mode or times, as the widgets do not follow it by
// themselves. The two options get the same group value so that they agree on which one is
// selected.
void MobileLeaveScreen::rebuild()
{
    _early->setGroupValue(_input.mode);
    _span->setGroupValue(_input.mode);
    FormParts::showShortLeaveChoice(_input, _caption, _times);
}

QCoro::Task<void> MobileLeaveScreen::pickFirstTime()
{
    return pickTimeInto(this, _input.first, [this] { rebuild(); });
}

QCoro::Task<void> MobileLeaveScreen::pickSecondTime()
{
    return pickTimeInto(this, _input.second, [this] { rebuild(); });
}

// This is a plain function that returns submitLeave()'s task, so the reading and checking of the
// form are done before that task is created.
QCoro::Task<void> MobileLeaveScreen::submit()
{
    PhoneForm::dropKeyboardFocus();
    const ShortLeaveInput in = input();
    std::optional<QString> problem = in.problem(ReasonRule::phone());
    // Only the first time is logged, in either mode, and only when the check found no problem.
    if (!problem)
        PhoneForm::logChosenTime(in.first);
    return submitLeave(this, _container.officeReposityProvider(), std::move(problem), in.request(),
                       QStringLiteral("Short Leave Applied For Request"), [this] {
                           // The reason lives in the widget and the choice in _input, so each is
                           // cleared on its own before the redraw.
                           _reason->clear();
                           _input.clearChoice();
                           rebuild();
                       });
}
