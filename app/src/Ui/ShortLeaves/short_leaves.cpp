#include "Ui/ShortLeaves/short_leaves.h"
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

ShortLeaves::ShortLeaves(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container)
{
    setObjectName(QStringLiteral("shortLeaves"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(FormParts::title(QStringLiteral("Short Leave"), this));

    const auto onTap = [this](ModeType m) { setMode(m); };
    _earlyTab = new TabSelector(ModeType::earlyOfficeOut, _input.mode, onTap, QStringLiteral("Early office Out"), this);
    _spanTab = new TabSelector(ModeType::forSpecificTime, _input.mode, onTap, QStringLiteral("For Specific Time"), this);
    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    tabs->addWidget(_earlyTab);
    tabs->addWidget(_spanTab);
    tabs->addStretch();
    layout->addLayout(tabs);
    layout->addWidget(FormParts::divider(this));

    _caption = FormParts::heading(QString(), this);
    _caption->setObjectName(QStringLiteral("caption"));
    layout->addWidget(_caption);

    _fromLabel = new QLabel(QStringLiteral("From"), this);
    _first = FormParts::pickerBox(QStringLiteral("firstTime"), this);
    _toLabel = new QLabel(QStringLiteral("To"), this);
    _second = FormParts::pickerBox(QStringLiteral("secondTime"), this);
    auto *times = new QHBoxLayout;
    times->setSpacing(12);
    times->addWidget(_fromLabel);
    times->addWidget(_first);
    times->addWidget(_toLabel);
    times->addWidget(_second);
    times->addStretch();
    layout->addLayout(times);

    layout->addWidget(FormParts::heading(QStringLiteral("Reason"), this));
    _reason = FormParts::reasonField(this);
    layout->addWidget(_reason, 1);

    _submit = FormParts::submitButton(true, this);
    layout->addWidget(_submit, 0, Qt::AlignLeft);

    connect(_first, &QPushButton::clicked, this,
            [this] { runDetached(pickFirstTime(), QStringLiteral("choosing a short-leave time")); });
    connect(_second, &QPushButton::clicked, this,
            [this] { runDetached(pickSecondTime(), QStringLiteral("choosing a short-leave time")); });
    connect(_submit, &QPushButton::clicked, this,
            [this] { runDetached(submit(), QStringLiteral("sending a short leave")); });
    rebuild();
}

TabSelector *ShortLeaves::tab(ModeType mode) const { return mode == ModeType::forSpecificTime ? _spanTab : _earlyTab; }

void ShortLeaves::setMode(ModeType mode)
{
    _input.mode = mode;
    rebuild();
}

ShortLeaveInput ShortLeaves::input() const
{
    ShortLeaveInput in = _input;
    in.reason = _reason->toPlainText();
    return in;
}

void ShortLeaves::rebuild()
{
    const bool span = _input.mode == ModeType::forSpecificTime;
    _earlyTab->setCurrentMode(_input.mode);
    _spanTab->setCurrentMode(_input.mode);
    _caption->setText(span ? QStringLiteral("Select Short Leave Time") : QStringLiteral("Time To Office Out"));
    _fromLabel->setVisible(span);
    _toLabel->setVisible(span);
    _second->setVisible(span);
    _first->setText(timeBoxText(_input.first));
    _second->setText(timeBoxText(_input.second));
}

QCoro::Task<void> ShortLeaves::pickFirstTime()
{
    const PageLife life(this);
    const std::optional<QTime> chosen = co_await pickTime(timeOfDayNow());
    if (!life || !chosen)
        co_return;
    _input.first = chosen;
    rebuild();
}

QCoro::Task<void> ShortLeaves::pickSecondTime()
{
    const PageLife life(this);
    const std::optional<QTime> chosen = co_await pickTime(timeOfDayNow());
    if (!life || !chosen)
        co_return;
    _input.second = chosen;
    rebuild();
}

QCoro::Task<void> ShortLeaves::submit()
{
    const ShortLeaveInput in = input();
    if (const std::optional<QString> problem = in.problem(ReasonRule::desktop())) {
        StringConstants::showToast(false, *problem);
        co_return;
    }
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
