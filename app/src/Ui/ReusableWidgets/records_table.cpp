/*
 * Sets up a read-only table once, in the constructor, and then replaces its whole content on each
 * setRows call. The headings fix the number of columns, and the rows have to fit into them.
 */
#include "Ui/ReusableWidgets/records_table.h"

#include <QHeaderView>

RecordsTable::RecordsTable(const QStringList &headings, QFont::Weight headingWeight, const QString &accessibleName,
                           QWidget *parent)
    : QTableWidget(parent), _headingWeight(headingWeight)
{
    setAccessibleName(accessibleName);
    setColumnCount(static_cast<int>(headings.size()));
    setHorizontalHeaderLabels(headings);
    verticalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The columns share the width; only a long list scrolls, and only downwards.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::NoSelection);
    // Read-only rows: the Tab walk of the page passes the table by.
    setFocusPolicy(Qt::NoFocus);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    // Qt 6 font weights use the same scale as style sheets, so the number can be inserted as it
    // is: QFont::Bold becomes 700.
    setStyleSheet(
        QStringLiteral("QTableWidget { color: grey; } QTableWidget::item { border-bottom: 1px solid #E0E0E0; }"
                       "QHeaderView::section { background: white; color: black; font-weight: %1; "
                       "border: none; border-bottom: 1px solid #E0E0E0; padding: 6px; }")
            .arg(static_cast<int>(headingWeight)));
}

void RecordsTable::setRows(const QList<QStringList> &rows)
{
    // Removes the old cells but keeps the headings, so a row shorter than the last one leaves no
    // stale text behind.
    clearContents();
    setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList &cells = rows[r];
        // With three columns, a row of two texts leaves the third cell blank, and a row of five
        // loses its last two.
        for (int c = 0; c < cells.size() && c < columnCount(); ++c) {
            auto *item = new QTableWidgetItem(cells[c]);
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            setItem(r, c, item);
        }
    }
}
