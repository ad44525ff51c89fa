#pragma once
#include <QFont>
#include <QList>
#include <QStringList>
#include <QTableWidget>

// The month's records as the pages list them: a heading row over grey, left-aligned rows
// split by thin light lines, columns of one width, nothing to select, edit or focus.
class RecordsTable : public QTableWidget {
    Q_OBJECT
public:
    // The attendance page draws its headings bold, the leave list semi-bold.
    RecordsTable(const QStringList &headings, QFont::Weight headingWeight, const QString &accessibleName,
                 QWidget *parent = nullptr);

    // Shows exactly these rows, one list of cell texts each: what an earlier, longer list
    // left behind is gone, and an empty list leaves no row.
    void setRows(const QList<QStringList> &rows);
    QFont::Weight headingWeight() const { return _headingWeight; }

private:
    QFont::Weight _headingWeight;
};
