#include "Ui/Advanceleaves/advance_leaves.h"
#include "Providers/provider_container.h"
#include "Support/detached.h"
#include "Ui/ReusableWidgets/form_parts.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "Ui/ReusableWidgets/pickers.h"
#include "Ui/ReusableWidgets/tab_selector.h"
#include "constants/string_constants.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

AdvanceLeaves::AdvanceLeaves(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container)
{
    setObjectName(QStringLiteral("advanceLeaves"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(FormParts::title(QStringLiteral("Advance Leave"), this));

    const auto onTap = [this](ModeType m) { setMode(m); };
    _singleTab = new TabSelector(ModeType::sickLeave, _input.mode, onTap, QStringLiteral("For Single Leave"), this);
    _daysTab = new TabSelector(ModeType::spcificDays, _input.mode, onTap, QStringLiteral("For Specific days"), this);
    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    tabs->addWidget(_singleTab);
    tabs->addWidget(_daysTab);
    tabs->addStretch();
    layout->addLayout(tabs);
    layout->addWidget(FormParts::divider(this));

    _caption = FormParts::heading(QString(), this);
    _caption->setObjectName(QStringLiteral("caption"));
    layout->addWidget(_caption);

    _firstLabel = new QLabel(this);
    _first = FormParts::pickerBox(QStringLiteral("firstDate"), this);
    _toLabel = new QLabel(QStringLiteral("To"), this);
    _second = FormParts::pickerBox(QStringLiteral("secondDate"), this);
    auto *dates = new QHBoxLayout;
    dates->setSpacing(12);
    dates->addWidget(_firstLabel);
    dates->addWidget(_first);
    dates->addWidget(_toLabel);
    dates->addWidget(_second);
    dates->addStretch();
    layout->addLayout(dates);

    layout->addWidget(FormParts::heading(QStringLiteral("Reason"), this));
    _reason = FormParts::reasonField(this);
    layout->addWidget(_reason, 1);

    _submit = FormParts::submitButton(true, this);
    layout->addWidget(_submit, 0, Qt::AlignLeft);

    connect(_first, &QPushButton::clicked, this,
            [this] { runDetached(pickFirstDate(), QStringLiteral("choosing a leave day")); });
    connect(_second, &QPushButton::clicked, this,
            [this] { runDetached(pickSecondDate(), QStringLiteral("choosing a leave day")); });
    connect(_submit, &QPushButton::clicked, this,
            [this] { runDetached(submit(), QStringLiteral("sending an advance leave")); });
    rebuild();
}

TabSelector *AdvanceLeaves::tab(ModeType mode) const { return mode == ModeType::sickLeave ? _singleTab : _daysTab; }

void AdvanceLeaves::setMode(ModeType mode)
{
    _input.mode = mode;
    rebuild();
}

AdvanceLeaveInput AdvanceLeaves::input() const
{
    AdvanceLeaveInput in = _input;
    in.reason = _reason->toPlainText();
    return in;
}

void AdvanceLeaves::rebuild()
{
    const bool days = _input.mode == ModeType::spcificDays;
    _singleTab->setCurrentMode(_input.mode);
    _daysTab->setCurrentMode(_input.mode);
    _caption->setText(days ? QStringLiteral("Select Leave Days") : QStringLiteral("Select Day"));
    _firstLabel->setText(days ? QStringLiteral("From") : QStringLiteral("Day"));
    _toLabel->setVisible(days);
    _second->setVisible(days);
    _first->setText(dateBoxText(_input.first));
    _second->setText(dateBoxText(_input.second));
}

QCoro::Task<void> AdvanceLeaves::pickFirstDate()
{
    const PageLife life(this);
    const QDate first = firstPickableDay();
    const QDate last = lastPickableDay();
    const std::optional<QDate> chosen = co_await pickDate(first, first, last);
    if (!life || !chosen)
        co_return;
    _input.first = chosen;
    rebuild();
}

QCoro::Task<void> AdvanceLeaves::pickSecondDate()
{
    const PageLife life(this);
    const QDate first = firstPickableDay();
    const QDate last = lastPickableDay();
    const std::optional<QDate> chosen = co_await pickDate(first, first, last);
    if (!life || !chosen)
        co_return;
    _input.second = chosen;
    rebuild();
}

QCoro::Task<void> AdvanceLeaves::submit()
{
    const AdvanceLeaveInput in = input();
    if (const std::optional<QString> problem = in.problem()) {
        StringConstants::showToast(false, *problem);
        co_return;
    }
    const PageLife life(this);
    std::shared_ptr<OffcieService> repository = _container.officeReposityProvider();
    // The input stays after success: pressing Submit again sends the same request again.
    co_await sendLeaveRequest(std::move(repository), in.request(), life, QStringLiteral("Adance Leave Applied For Request"));
}
