#include "console/payroll_export.h"

#include "console/csv.h"
#include "console/page_support.h"
#include "crypto.h"
#include "leave_policy.h"
#include "records.h"
#include "route_support.h"
#include "store_calendar.h"
#include "work_calendar.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

namespace presentia::server::console {

namespace {

using std::chrono::minutes;

int wholeMinutes(Millis d) { return int(std::chrono::floor<minutes>(d).count()); }

std::string yesOrEmpty(bool b) { return b ? "yes" : ""; }

} // namespace

namespace {

// The name of the category a leave counts in; its type for one without a category.
std::string categoryName(const LeaveBook &book, const std::map<std::int64_t, std::string> &names, const LeaveRow &l)
{
    if (const auto id = book.categoryOf(l))
        if (const auto it = names.find(*id); it != names.end())
            return it->second;
    return leaveTypeName(l.type);
}

} // namespace

const char *weekdayLabel(const Day &day)
{
    static const char *const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return names[std::chrono::weekday{std::chrono::sys_days{day}}.c_encoding()];
}

std::string decimalHours(std::int64_t minutes)
{
    // Hundredths of an hour, rounded half up: 495 is 8.25, 20 is 0.33.
    const auto hundredths = (minutes * 100 + 30) / 60;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(hundredths / 100),
                  static_cast<long long>(hundredths % 100));
    return text;
}

PayrollMonth payrollMonth(Store &store, const Day &firstOfMonthDay)
{
    PayrollMonth m;
    m.first = firstOfMonthDay;
    m.month = dayText(firstOfMonthDay).substr(0, 7);
    const auto next = firstOfNextMonth(firstOfMonthDay);
    const auto calendar = loadWorkCalendar(store);
    for (auto d = firstOfMonthDay; d != next; d = addDays(d, 1)) {
        m.days.push_back(d);
        m.companyDayOff.push_back(!calendar.isWorkingDay(Employee{}, d));
        m.holidays.push_back(calendar.holidayOn(d).value_or(""));
    }
    const auto firstText = dayText(m.days.front());
    const auto lastText = dayText(m.days.back());
    std::set<std::int64_t> correctedRecords;
    for (const auto &c : store.corrections(std::nullopt, firstText, lastText))
        correctedRecords.insert(c.attendanceId);
    std::set<std::string> categories;
    const auto leaveCategories = store.leaveCategories();
    std::map<std::int64_t, std::string> categoryNames;
    for (const auto &c : leaveCategories)
        categoryNames[c.id] = c.name;
    const auto approvedIn = store.leaveCategoryOf(std::nullopt);
    for (const auto &e : store.employees()) {
        PayrollPerson p;
        p.employee = e;
        const LeaveBook book(calendar, e, leaveCategories, store.employeeLeaveAllowances(e.id), approvedIn);
        const auto records = store.attendance(e.id, companyMidnight(firstOfMonthDay), companyMidnight(next));
        const auto leaves = store.leaves(e.id, firstText, lastText);
        for (const auto &d : m.days) {
            PayrollDay pd;
            pd.day = d;
            pd.date = dayText(d);
            pd.weekday = weekdayLabel(d);
            pd.workingDay = calendar.isWorkingDay(e, d);
            pd.expectedMinutes = int(calendar.expectedMinutes(e, d));
            std::vector<LeaveRow> ofDay;
            for (const auto &l : leaves)
                if (!l.declined() && touches(l, pd.date, pd.date))
                    ofDay.push_back(l);
            const auto specificTime = approvedSpecificTime(ofDay);
            for (const auto &r : records) {
                if (companyDate(r.officeIn) != d)
                    continue;
                pd.attended = true;
                if (!pd.firstIn || r.officeIn < *pd.firstIn)
                    pd.firstIn = r.officeIn;
                if (!r.officeOut)
                    pd.stillIn = true;
                else if (!pd.lastOut || *r.officeOut > *pd.lastOut)
                    pd.lastOut = r.officeOut;
                pd.workedMinutes += workingMinutes(r, specificTime).value_or(0);
                pd.closedAutomatically = pd.closedAutomatically || r.closedAutomatically;
                pd.corrected = pd.corrected || correctedRecords.count(r.id) > 0;
            }
            bool wholeDay = false;
            for (const auto &l : ofDay) {
                if (!l.isApproved) {
                    pd.leavePending = true;
                    continue;
                }
                if (l.type == Late)
                    pd.lateApproved = true;
                // A whole day's leave names the day; a short one only when there is no other.
                if (l.type == AdvanceLeave && !wholeDay) {
                    pd.leave = categoryName(book, categoryNames, l);
                    wholeDay = true;
                } else if (pd.leave.empty()) {
                    pd.leave = categoryName(book, categoryNames, l);
                }
            }
            if (pd.firstIn && !pd.lateApproved && calendar.isLate(e, d, *pd.firstIn))
                pd.lateMinutes = std::max(0, wholeMinutes(*pd.firstIn - calendar.shiftWindow(e, d)->start));
            if (wholeDay && pd.workingDay) {
                ++p.leaveDays[pd.leave];
                categories.insert(pd.leave);
            }
            p.workedMinutes += pd.workedMinutes;
            p.expectedMinutes += pd.expectedMinutes;
            p.lateMinutes += pd.lateMinutes;
            p.closedAutomatically += pd.closedAutomatically ? 1 : 0;
            p.corrected += pd.corrected ? 1 : 0;
            p.days.push_back(std::move(pd));
        }
        m.people.push_back(std::move(p));
    }
    m.categories.assign(categories.begin(), categories.end());
    return m;
}

namespace {

const std::vector<std::string> &dayColumns()
{
    static const std::vector<std::string> columns = {"Employee",
                                                     "Email",
                                                     "Date",
                                                     "Weekday",
                                                     "In",
                                                     "Out",
                                                     "Hours",
                                                     "Expected hours",
                                                     "Late minutes",
                                                     "Leave category",
                                                     "Leave pending",
                                                     "Closed automatically",
                                                     "Corrected"};
    return columns;
}

std::string clockOr(const std::optional<TimePoint> &t) { return t ? localClock(*t) : std::string(); }

} // namespace

std::string payrollCsv(const PayrollMonth &month)
{
    std::vector<std::string> head;
    for (const auto &c : dayColumns())
        head.push_back(csvField(c));
    std::string out = csvRow(head);
    for (const auto &p : month.people) {
        for (const auto &d : p.days) {
            // Hours are decimal numbers, written as they stand: they cannot start a formula.
            out += csvRow({csvField(employeeLabel(p.employee)), csvField(p.employee.email), csvField(d.date),
                           csvField(d.weekday), csvField(clockOr(d.firstIn)),
                           csvField(d.stillIn ? std::string() : clockOr(d.lastOut)), decimalHours(d.workedMinutes),
                           decimalHours(d.expectedMinutes), csvNumber(d.lateMinutes), csvField(d.leave),
                           csvField(yesOrEmpty(d.leavePending)), csvField(yesOrEmpty(d.closedAutomatically)),
                           csvField(yesOrEmpty(d.corrected))});
        }
    }
    return out;
}

namespace {

// Two decimals, as the page shows them.
double hoursValue(std::int64_t minutes) { return std::stod(decimalHours(minutes)); }

lxw_datetime dateOf(const Day &d) { return {int(d.year()), int(unsigned(d.month())), int(unsigned(d.day())), 0, 0, 0}; }

lxw_datetime timeOf(TimePoint t)
{
    const int m = minuteOfDay(t);
    return {0, 0, 0, m / 60, m % 60, 0};
}

class Workbook {
public:
    Workbook(const std::string &file, const std::string &scratch)
    {
        lxw_workbook_options options{};
        options.tmpdir = const_cast<char *>(scratch.c_str());
        book_ = workbook_new_opt(file.c_str(), &options);
        if (!book_)
            throw std::runtime_error("cannot start an XLSX workbook");
    }
    ~Workbook()
    {
        if (book_)
            workbook_close(book_);
    }
    Workbook(const Workbook &) = delete;
    Workbook &operator=(const Workbook &) = delete;
    lxw_workbook *get() { return book_; }
    void close()
    {
        const auto error = workbook_close(book_);
        book_ = nullptr;
        if (error != LXW_NO_ERROR)
            throw std::runtime_error(std::string("cannot write the XLSX workbook: ") + lxw_strerror(error));
    }

private:
    lxw_workbook *book_ = nullptr;
};

void writeText(lxw_worksheet *ws, int row, int col, const std::string &text, lxw_format *format = nullptr)
{
    // Always a string cell: stored text never becomes a formula.
    worksheet_write_string(ws, lxw_row_t(row), lxw_col_t(col), text.c_str(), format);
}

} // namespace

std::string payrollXlsx(const PayrollMonth &month, const std::filesystem::path &scratch)
{
    const auto file = scratch / ("month-" + randomHex(12) + ".xlsx");
    struct Remove {
        std::filesystem::path path;
        ~Remove()
        {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } remove{file};
    {
        Workbook book(file.string(), scratch.string());
        auto *bold = workbook_add_format(book.get());
        format_set_bold(bold);
        auto *date = workbook_add_format(book.get());
        format_set_num_format(date, "yyyy-mm-dd");
        auto *clock = workbook_add_format(book.get());
        format_set_num_format(clock, "hh:mm");
        auto *hours = workbook_add_format(book.get());
        format_set_num_format(hours, "0.00");

        auto *days = workbook_add_worksheet(book.get(), "Days");
        const auto &columns = dayColumns();
        for (size_t c = 0; c < columns.size(); ++c)
            writeText(days, 0, int(c), columns[c], bold);
        worksheet_set_column(days, 0, 1, 24, nullptr);
        worksheet_set_column(days, 2, 2, 11, nullptr);
        worksheet_set_column(days, 7, 12, 14, nullptr);
        int row = 1;
        for (const auto &p : month.people) {
            for (const auto &d : p.days) {
                writeText(days, row, 0, employeeLabel(p.employee));
                writeText(days, row, 1, p.employee.email);
                auto when = dateOf(d.day);
                worksheet_write_datetime(days, lxw_row_t(row), 2, &when, date);
                writeText(days, row, 3, d.weekday);
                if (d.firstIn) {
                    auto t = timeOf(*d.firstIn);
                    worksheet_write_datetime(days, lxw_row_t(row), 4, &t, clock);
                }
                if (d.lastOut && !d.stillIn) {
                    auto t = timeOf(*d.lastOut);
                    worksheet_write_datetime(days, lxw_row_t(row), 5, &t, clock);
                }
                worksheet_write_number(days, lxw_row_t(row), 6, hoursValue(d.workedMinutes), hours);
                worksheet_write_number(days, lxw_row_t(row), 7, hoursValue(d.expectedMinutes), hours);
                worksheet_write_number(days, lxw_row_t(row), 8, d.lateMinutes, nullptr);
                writeText(days, row, 9, d.leave);
                writeText(days, row, 10, yesOrEmpty(d.leavePending));
                writeText(days, row, 11, yesOrEmpty(d.closedAutomatically));
                writeText(days, row, 12, yesOrEmpty(d.corrected));
                ++row;
            }
        }
        worksheet_freeze_panes(days, 1, 1);

        auto *totals = workbook_add_worksheet(book.get(), "Totals");
        std::vector<std::string> head = {"Employee", "Email", "Worked hours", "Expected hours", "Late minutes"};
        for (const auto &c : month.categories)
            head.push_back("Leave days: " + c);
        head.push_back("Closed automatically");
        head.push_back("Corrected");
        for (size_t c = 0; c < head.size(); ++c)
            writeText(totals, 0, int(c), head[c], bold);
        worksheet_set_column(totals, 0, 1, 24, nullptr);
        worksheet_set_column(totals, 2, lxw_col_t(head.size() - 1), 16, nullptr);
        row = 1;
        for (const auto &p : month.people) {
            int col = 0;
            writeText(totals, row, col++, employeeLabel(p.employee));
            writeText(totals, row, col++, p.employee.email);
            worksheet_write_number(totals, lxw_row_t(row), lxw_col_t(col++), hoursValue(p.workedMinutes), hours);
            worksheet_write_number(totals, lxw_row_t(row), lxw_col_t(col++), hoursValue(p.expectedMinutes), hours);
            worksheet_write_number(totals, lxw_row_t(row), lxw_col_t(col++), double(p.lateMinutes), nullptr);
            for (const auto &c : month.categories) {
                const auto it = p.leaveDays.find(c);
                worksheet_write_number(totals, lxw_row_t(row), lxw_col_t(col++),
                                       it == p.leaveDays.end() ? 0 : it->second, nullptr);
            }
            worksheet_write_number(totals, lxw_row_t(row), lxw_col_t(col++), p.closedAutomatically, nullptr);
            worksheet_write_number(totals, lxw_row_t(row), lxw_col_t(col++), p.corrected, nullptr);
            ++row;
        }
        worksheet_freeze_panes(totals, 1, 1);
        book.close();
    }
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read back the XLSX workbook");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace presentia::server::console
