#include "Ui/MobileUI/MainScreen/LeaveScreens/leave_screen.h"
#include "Support/detached.h"
#include "Ui/MobileUI/MainScreen/mobile_tab_selector.h"
#include "Ui/MobileUI/MainScreen/phone_form.h"
#include "Ui/MobileUI/mobile_widgets.h"
#include "Ui/ReusableWidgets/form_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

MobileLeaveScreen::MobileLeaveScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _form(this, container, [this](ModeType m) {
          _early->setGroupValue(m);
          _span->setGroupValue(m);
      })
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
    _early = new MobileTabSelector(ModeType::earlyOfficeOut, _form.mode(), onTap, QStringLiteral("Early office Out"), body);
    _span = new MobileTabSelector(ModeType::forSpecificTime, _form.mode(), onTap, QStringLiteral("For Specific Time"), body);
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

    connect(_submit, &QPushButton::clicked, this,
            [this] { runDetached(submit(), QStringLiteral("sending a short leave")); });
    _form.attach({_caption, _fromLabel, _first, _toLabel, _second, _reason});
}

MobileTabSelector *MobileLeaveScreen::option(ModeType mode) const
{
    return mode == ModeType::forSpecificTime ? _span : _early;
}

QCoro::Task<void> MobileLeaveScreen::submit()
{
    PhoneForm::dropKeyboardFocus();
    return _form.submit(ReasonRule::phone(), &PhoneForm::logChosenTime);
}
