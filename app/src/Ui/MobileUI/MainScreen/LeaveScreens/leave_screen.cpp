#include "Ui/MobileUI/MainScreen/LeaveScreens/leave_screen.h"
#include "Providers/provider_container.h"
#include "Support/detached.h"
#include "Ui/MobileUI/MainScreen/mobile_tab_selector.h"
#include "Ui/MobileUI/MainScreen/phone_form.h"
#include "Ui/MobileUI/mobile_widgets.h"
#include "Ui/ReusableWidgets/form_parts.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "Ui/ReusableWidgets/pickers.h"
#include "constants/string_constants.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

MobileLeaveScreen::MobileLeaveScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container)
{
    setObjectName(QStringLiteral("mobileLeaveScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new MobileAppBar(QStringLiteral("Short leave"), {}, this));
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);

    auto *body = new QWidget(scroll);
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(16, 8, 16, 16);
    layout->setSpacing(10);
    layout->addWidget(FormParts::heading(QStringLiteral("Select Categories"), body));
    layout->addWidget(FormParts::divider(body));

    const auto onTap = [this](ModeType m) { setMode(m); };
    _early = new MobileTabSelector(ModeType::earlyOfficeOut, _input.mode, onTap, QStringLiteral("Early office Out"), body);
    _span = new MobileTabSelector(ModeType::forSpecificTime, _input.mode, onTap, QStringLiteral("For Specific Time"), body);
    auto *options = new QHBoxLayout;
    options->setSpacing(8);
    options->addWidget(_early);
    options->addWidget(_span);
    layout->addLayout(options);

    _caption = FormParts::heading(QString(), body);
    _caption->setObjectName(QStringLiteral("caption"));
    layout->addWidget(_caption);
    layout->addWidget(FormParts::divider(body));

    _fromLabel = new QLabel(QStringLiteral("From"), body);
    _first = FormParts::pickerBox(QStringLiteral("firstTime"), body);
    _toLabel = new QLabel(QStringLiteral("To"), body);
    _second = FormParts::pickerBox(QStringLiteral("secondTime"), body);
    for (QPushButton *box : {_first, _second})
        box->setMinimumWidth(110);
    auto *times = new QHBoxLayout;
    times->setSpacing(8);
    times->addWidget(_fromLabel);
    times->addWidget(_first);
    times->addWidget(_toLabel);
    times->addWidget(_second);
    times->addStretch();
    layout->addLayout(times);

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
    scroll->setWidget(body);

    connect(_first, &QPushButton::clicked, this,
            [this] { runDetached(pickFirstTime(), QStringLiteral("choosing a short-leave time")); });
    connect(_second, &QPushButton::clicked, this,
            [this] { runDetached(pickSecondTime(), QStringLiteral("choosing a short-leave time")); });
    connect(_submit, &QPushButton::clicked, this,
            [this] { runDetached(submit(), QStringLiteral("sending a short leave")); });
    rebuild();
}

MobileTabSelector *MobileLeaveScreen::option(ModeType mode) const
{
    return mode == ModeType::forSpecificTime ? _span : _early;
}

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

void MobileLeaveScreen::rebuild()
{
    const bool span = _input.mode == ModeType::forSpecificTime;
    _early->setGroupValue(_input.mode);
    _span->setGroupValue(_input.mode);
    _caption->setText(span ? QStringLiteral("Select Short Leave Time") : QStringLiteral("Time To Office Out"));
    _fromLabel->setVisible(span);
    _toLabel->setVisible(span);
    _second->setVisible(span);
    _first->setText(timeBoxText(_input.first));
    _second->setText(timeBoxText(_input.second));
}

QCoro::Task<void> MobileLeaveScreen::pickFirstTime()
{
    const PageLife life(this);
    const std::optional<QTime> chosen = co_await pickTime(timeOfDayNow());
    if (!life || !chosen)
        co_return;
    _input.first = chosen;
    rebuild();
}

QCoro::Task<void> MobileLeaveScreen::pickSecondTime()
{
    const PageLife life(this);
    const std::optional<QTime> chosen = co_await pickTime(timeOfDayNow());
    if (!life || !chosen)
        co_return;
    _input.second = chosen;
    rebuild();
}

QCoro::Task<void> MobileLeaveScreen::submit()
{
    PhoneForm::dropKeyboardFocus();
    const ShortLeaveInput in = input();
    if (const std::optional<QString> problem = in.problem(ReasonRule::phone())) {
        StringConstants::showToast(false, *problem);
        co_return;
    }
    PhoneForm::logChosenTime(in.first);
    const PageLife life(this);
    std::shared_ptr<OffcieService> repository = _container.officeReposityProvider();
    const bool sent = co_await sendLeaveRequest(std::move(repository), in.request(), life,
                                                QStringLiteral("Short Leave Applied For Request"));
    if (!life || !sent)
        co_return;
    // The mode stays; what was asked for is done.
    _reason->clear();
    _input.first.reset();
    _input.second.reset();
    rebuild();
}
