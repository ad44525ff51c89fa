#pragma once
#include "Models/AllLeaveModel/all_leave_model.h"
#include "Providers/AttendaceDataProvider/future_provider.h"
#include "Ui/ReusableWidgets/records_table.h"

#include <QStringList>
#include <QWidget>

#include <memory>

class ProviderContainer;
class ProgressIndicator;
class QLabel;
class QStackedWidget;

// The month's leave requests of the signed-in employee, read-only: each with the moment it
// was made, its kind and whether it is approved. Every visit fetches the list afresh.
class AllLeaves : public QWidget {
    Q_OBJECT
public:
    explicit AllLeaves(ProviderContainer &container, QWidget *parent = nullptr);
    ~AllLeaves() override;

    RecordsTable *table() const { return _table; }
    // The text shown in place of the table (error, "No Record Found"); empty otherwise.
    QString areaText() const;
    bool isLoading() const;

    // The five cells of one request's row: date, weekday, time, kind, approval.
    static QStringList rowTexts(const AllLeavesData &record);
    // The label of a type code, taken as a whole number.
    static QString typeLabel(const Number &type);

private:
    void showLeaves(const AsyncValue<AllLeavesModel> &value);

    std::shared_ptr<FutureProvider<AllLeavesModel>> _leaves;
    int _leavesListener = 0;
    QStackedWidget *_area;
    ProgressIndicator *_spinner;
    QLabel *_areaLabel;
    RecordsTable *_table;
};
