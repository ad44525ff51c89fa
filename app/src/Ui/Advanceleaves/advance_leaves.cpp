/*
 * Lets the user compose an advance leave and send it off, with one input value as the source for
 * what the form shows. Tabs and date pickers change that value and then rebuild() redraws the
 * tabs, caption and date row from it. The reason is the exception: it stays in its text field
 * until input() copies it out. Submitting takes such a copy and passes its problem and its request
 * to submitLeave().
 */
#include "Ui/Advanceleaves/advance_leaves.h"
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

AdvanceLeaves::AdvanceLeaves(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container)
{
    setObjectName(QStringLiteral("advanceLeaves"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(FormParts::title(QStringLiteral("Advance Leave"), this));

    // Both tabs report through this one callback, so a switch passes through setMode() and the two
    // are redrawn together.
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

    // Created without text, like the date row's label below; rebuild() supplies the wording for
    // the current mode.
    _caption = FormParts::heading(QString(), this);
    _caption->setObjectName(QStringLiteral("caption"));
    layout->addWidget(_caption);

    _dates = FormParts::pickerRow(QString(), QStringLiteral("firstDate"), QStringLiteral("secondDate"), 12, this);
    layout->addLayout(_dates.layout);

    layout->addWidget(FormParts::heading(QStringLiteral("Reason"), this));
    _reason = FormParts::reasonField(this);
    layout->addWidget(_reason, 1);

    _submit = FormParts::submitButton(true, this);
    layout->addWidget(_submit, 0, Qt::AlignLeft);

    // A click handler cannot await the task, so it is handed to runDetached() with a phrase naming
    // the work.
    connect(_dates.first, &QPushButton::clicked, this,
            [this] { runDetached(pickFirstDate(), QStringLiteral("choosing a leave day")); });
    connect(_dates.second, &QPushButton::clicked, this,
            [this] { runDetached(pickSecondDate(), QStringLiteral("choosing a leave day")); });
    connect(_submit, &QPushButton::clicked, this,
            [this] { runDetached(submit(), QStringLiteral("sending an advance leave")); });
    // Must come last: it touches the tabs, the caption and the date row created above.
    rebuild();
}

TabSelector *AdvanceLeaves::tab(ModeType mode) const { return mode == ModeType::sickLeave ? _singleTab : _daysTab; }

// Changes the mode alone. Dates and reason are kept, so going to the single day and back brings
// the second date back as it was.
void AdvanceLeaves::setMode(ModeType mode)
{
    _input.mode = mode;
    rebuild();
}

// Works on a copy, so _input.reason itself is not updated by reading the form.
AdvanceLeaveInput AdvanceLeaves::input() const
{
    AdvanceLeaveInput in = _input;
    in.reason = _reason->toPlainText();
    return in;
}

// For specific days the row reads "From", with the second box visible; for a single day it reads
// "Day" and the second box is hidden. The hidden box still gets its text, so it is current when
// the mode changes back.
void AdvanceLeaves::rebuild()
{
    const bool days = _input.mode == ModeType::spcificDays;
    _singleTab->setCurrentMode(_input.mode);
    _daysTab->setCurrentMode(_input.mode);
    _caption->setText(days ? QStringLiteral("Select Leave Days") : QStringLiteral("Select Day"));
    _dates.firstLabel->setText(days ? QStringLiteral("From") : QStringLiteral("Day"));
    _dates.toLabel->setVisible(days);
    _dates.second->setVisible(days);
    _dates.first->setText(dateBoxText(_input.first));
    _dates.second->setText(dateBoxText(_input.second));
}

// Not a coroutine itself: it returns the task of pickDateInto(), which gets the field to fill and
// a callback that redraws the boxes.
QCoro::Task<void> AdvanceLeaves::pickFirstDate()
{
    return pickDateInto(this, _input.first, [this] { rebuild(); });
}

QCoro::Task<void> AdvanceLeaves::pickSecondDate()
{
    return pickDateInto(this, _input.second, [this] { rebuild(); });
}

QCoro::Task<void> AdvanceLeaves::submit()
{
    // One snapshot feeds both the problem check and the request, so the two describe the same
    // input.
    const AdvanceLeaveInput in = input();
    // The input stays after success: pressing Submit again sends the same request again.
    return submitLeave(this, _container.officeReposityProvider(), in.problem(), in.request(),
                       QStringLiteral("Adance Leave Applied For Request"), nullptr);
}
