/*
 * Shows the month's leave requests in a table, or a spinner or a text in its place. The
 * constructor subscribes to the leave provider and also draws its present state by hand. Both ways
 * lead to showLeaves(), which picks one of three stacked pages. The destructor ends the
 * subscription.
 */
#include "Ui/DesktopUI/AllLeaves/all_leaves.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Ui/ReusableWidgets/date_format.h"
#include "Ui/ReusableWidgets/progress_indicator.h"
#include "Ui/ReusableWidgets/records_table.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

AllLeaves::AllLeaves(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _area(new QStackedWidget(this)), _spinner(new ProgressIndicator(this)),
      _areaLabel(new QLabel(this)),
      _table(new RecordsTable({QStringLiteral("Date"), QStringLiteral("Day"), QStringLiteral("Time"),
                               QStringLiteral("LeaveType"), QStringLiteral("Status")},
                              QFont::DemiBold, QStringLiteral("Leave requests"), this))
{
    setObjectName(QStringLiteral("allLeaves"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 8);

    auto *headingRow = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("All Leaves"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px;"));
    auto *subtitle = new QLabel(QStringLiteral("This Month Records"), this);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setStyleSheet(QStringLiteral("color: grey;"));
    headingRow->addWidget(title);
    headingRow->addStretch();
    headingRow->addWidget(subtitle);
    layout->addLayout(headingRow);

    auto *spinnerArea = new QWidget(this);
    auto *sl = new QVBoxLayout(spinnerArea);
    sl->addWidget(_spinner, 0, Qt::AlignCenter);
    _areaLabel->setObjectName(QStringLiteral("areaText"));
    _areaLabel->setAlignment(Qt::AlignCenter);
    _areaLabel->setWordWrap(true);

    _table->setObjectName(QStringLiteral("leavesTable"));
    // The spinner page must be added first: showLeaves() and isLoading() refer to it as index 0,
    // while the other two pages are found by pointer.
    _area->addWidget(spinnerArea);
    _area->addWidget(_areaLabel);
    _area->addWidget(_table);
    layout->addWidget(_area, 1);

    // Without a session there is nothing to ask for; the frame shows the settings page then.
    if (!container.userProvider().state()) {
        // _leaves stays null on this path, which is why the destructor tests it.
        _area->setCurrentWidget(_areaLabel);
        return;
    }
    _leaves = container.leaveProvider(true);
    // A list someone else still holds was fetched on an earlier visit: every visit asks anew.
    if (!_leaves->state().isLoading())
        _leaves->refresh();
    // Registered after the refresh, so a state set during refresh() is picked up by the direct
    // call below instead.
    _leavesListener = _leaves->addListener([this](const AsyncValue<AllLeavesModel> &v) { showLeaves(v); });
    showLeaves(_leaves->state());
}

// The listener captures this page, and the provider can live on when someone else holds it, so the
// listener has to be removed here.
AllLeaves::~AllLeaves()
{
    if (_leaves)
        _leaves->removeListener(_leavesListener);
}

QString AllLeaves::typeLabel(const Number &type)
{
    // Codes without a case of their own share the default: 1 and 9 both give "Early Out".
    switch (type.toInt()) {
    case 2:
        return QStringLiteral("Specific Time");
    case 3:
        return QStringLiteral("Late");
    case 4:
        return QStringLiteral("Adavnce Leave");
    default:
        return QStringLiteral("Early Out");
    }
}

QStringList AllLeaves::rowTexts(const AllLeavesData &r)
{
    // The order must match the column headings given to the table in the constructor. An approval
    // value other than 0 counts as approved.
    return {formatDate(r.createdAt, "d,MMMM,y"), formatDate(r.createdAt, "EEEE"), formatDate(r.createdAt, "hh:mma"),
            typeLabel(r.type), r.isApproved == 0 ? QStringLiteral("Pending") : QStringLiteral("Approved")};
}

// The order of the checks matters: the value is dereferenced only after loading and error have
// been ruled out.
void AllLeaves::showLeaves(const AsyncValue<AllLeavesModel> &value)
{
    if (value.isLoading()) {
        _area->setCurrentIndex(0);
        return;
    }
    if (value.hasError()) {
        _areaLabel->setText(value.errorText());
        _area->setCurrentWidget(_areaLabel);
        return;
    }
    const auto &records = value.value->data;
    QList<QStringList> rows;
    rows.reserve(static_cast<qsizetype>(records.size()));
    for (const AllLeavesData &r : records)
        rows << rowTexts(r);
    // Done for an empty list too, so rows from an earlier result do not linger in the table behind
    // the label.
    _table->setRows(rows);
    if (records.empty()) {
        _areaLabel->setText(QStringLiteral("No Record Found"));
        _area->setCurrentWidget(_areaLabel);
        return;
    }
    _area->setCurrentWidget(_table);
}

// The label keeps its last text while another page is in front, so the text counts only when the
// label is the current page.
QString AllLeaves::areaText() const { return _area->currentWidget() == _areaLabel ? _areaLabel->text() : QString(); }

bool AllLeaves::isLoading() const { return _area->currentIndex() == 0; }
