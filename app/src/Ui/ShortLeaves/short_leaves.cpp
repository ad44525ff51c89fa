/*
 * Builds the short-leave form and keeps its mode and times in _input. After a tab tap or a time
 * choice, rebuild() brings both tabs, the caption and the time row into line with that state. The
 * reason is the exception: it stays in its text field until input() reads it. Button clicks start
 * coroutines, which run detached from the click handler.
 */
#include "Ui/ShortLeaves/short_leaves.h"
#include "Providers/provider_container.h"
#include "Support/detached.h"
#include "Ui/ReusableWidgets/form_parts.h"
#include "Ui/ReusableWidgets/pickers.h"
#include "Ui/ReusableWidgets/tab_selector.h"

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

    // Both tabs share this handler; each passes its own mode.
    const auto onTap = [this](ModeType m) { setMode(m); };
    _earlyTab = new TabSelector(ModeType::earlyOfficeOut, _input.mode, onTap, QStringLiteral("Early office Out"), this);
    _spanTab = new TabSelector(ModeType::forSpecificTime, _input.mode, onTap, QStringLiteral("For Specific Time"),
                               this);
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

    _times = FormParts::pickerRow(QStringLiteral("From"), QStringLiteral("firstTime"), QStringLiteral("secondTime"), 12,
                                  this);
    layout->addLayout(_times.layout);

    layout->addWidget(FormParts::heading(QStringLiteral("Reason"), this));
    _reason = FormParts::reasonField(this);
    layout->addWidget(_reason, 1);

    _submit = FormParts::submitButton(true, this);
    layout->addWidget(_submit, 0, Qt::AlignLeft);

    connect(_times.first, &QPushButton::clicked, this,
            [this] { runDetached(pickFirstTime(), QStringLiteral("choosing a short-leave time")); });
    connect(_times.second, &QPushButton::clicked, this,
            [this] { runDetached(pickSecondTime(), QStringLiteral("choosing a short-leave time")); });
    connect(_submit, &QPushButton::clicked, this,
            [this] { runDetached(submit(), QStringLiteral("sending a short leave")); });
    // The caption was created empty and rebuild() works on the tabs, the caption and the time row,
    // so this has to come after they exist.
    rebuild();
}

TabSelector *ShortLeaves::tab(ModeType mode) const { return mode == ModeType::forSpecificTime ? _spanTab : _earlyTab; }

void ShortLeaves::setMode(ModeType mode)
{
    // Only the mode changes here; times already chosen stay in _input.
    _input.mode = mode;
    rebuild();
}

// Use this rather than _input when the reason matters, since _input is not updated as the user
// types.
ShortLeaveInput ShortLeaves::input() const
{
    ShortLeaveInput in = _input;
    in.reason = _reason->toPlainText();
    return in;
}

void ShortLeaves::rebuild()
{
    // Each tab compares its mode with its own copy of the current one, so both must be told or the
    // old one would stay underlined.
    _earlyTab->setCurrentMode(_input.mode);
    _spanTab->setCurrentMode(_input.mode);
    FormParts::showShortLeaveChoice(_input, _caption, _times);
}

QCoro::Task<void> ShortLeaves::pickFirstTime()
{
    return pickTimeInto(this, _input.first, [this] { rebuild(); });
}

QCoro::Task<void> ShortLeaves::pickSecondTime()
{
    return pickTimeInto(this, _input.second, [this] { rebuild(); });
}

QCoro::Task<void> ShortLeaves::submit()
{
    // One snapshot serves both the check and the request, so the two cannot disagree.
    const ShortLeaveInput in = input();
    return submitLeave(this, _container.officeReposityProvider(), in.problem(ReasonRule::desktop()), in.request(),
                       QStringLiteral("Short Leave Applied For Request"), [this] {
                           // The reason lives in the widget and the choice in _input, so each is
                           // cleared separately before rebuild() shows the result.
                           _reason->clear();
                           _input.clearChoice();
                           rebuild();
                       });
}
