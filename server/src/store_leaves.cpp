#include "store.h"
#include "schema.h"

#include <algorithm>
#include <cctype>

// Leave categories, their allowances, and the category each approved leave counts against.
namespace presentia::server {

namespace {

// Kept beside the core's leaves table rather than in it: a leave approved before categories
// existed simply has no row and counts in its employee's default category.
const char *const kLeavePolicyTables = R"sql(
CREATE TABLE IF NOT EXISTS leave_categories(
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  allowance_days INTEGER);
CREATE TABLE IF NOT EXISTS leave_category_of(
  leave_id INTEGER NOT NULL PRIMARY KEY REFERENCES leaves(id),
  category_id INTEGER NOT NULL REFERENCES leave_categories(id));
CREATE TABLE IF NOT EXISTS employee_leave_allowances(
  user_id INTEGER NOT NULL REFERENCES employees(id),
  category_id INTEGER NOT NULL REFERENCES leave_categories(id),
  allowance_days INTEGER,
  is_default INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(user_id, category_id)) WITHOUT ROWID;
)sql";

struct SeededLeaveCategory {
    const char *name;
    std::optional<int> days;
};
// Seeded when first read rather than by the schema step, so that a new database stays empty
// until used (moving an installation copies into a database that holds no rows).
const SeededLeaveCategory kSeededCategories[] = {{"Annual", 14}, {"Sick", 8}, {"Casual", 10}, {"Unpaid", std::nullopt}};

std::string leaveCategoryKey(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::optional<std::int64_t> optionalLeaveDays(const std::optional<int> &days)
{
    return days ? std::optional<std::int64_t>(*days) : std::nullopt;
}

} // namespace

std::vector<sql::Migration> leavePolicyMigrations() { return {{1, kLeavePolicyTables}}; }

std::vector<LeaveCategory> Store::leaveCategories()
{
    auto readAll = [](sql::Connection &db) {
        std::vector<LeaveCategory> out;
        auto st = db.prepare("SELECT id, name, allowance_days FROM leave_categories ORDER BY id");
        while (st.step()) {
            LeaveCategory c;
            c.id = st.integer(0);
            c.name = st.text(1);
            if (!st.isNull(2))
                c.allowanceDays = int(st.integer(2));
            out.push_back(c);
        }
        return out;
    };
    // A plain read as a rule: every page asks, and only the first ever writes.
    if (auto found = read(readAll); !found.empty())
        return found;
    return transact([&](sql::Connection &db) {
        auto any = db.prepare("SELECT 1 FROM leave_categories LIMIT 1");
        if (!any.step()) {
            for (const auto &c : kSeededCategories)
                db.prepare("INSERT INTO leave_categories(name, allowance_days) VALUES(?, ?)"
                           " ON CONFLICT(name) DO NOTHING")
                    .bind(1, c.name)
                    .bind(2, optionalLeaveDays(c.days))
                    .run();
        }
        return readAll(db);
    });
}

std::optional<std::int64_t> Store::addLeaveCategory(const std::string &name, std::optional<int> allowanceDays)
{
    leaveCategories(); // the usual four first, so they keep their place
    return transact([&](sql::Connection &db) -> std::optional<std::int64_t> {
        auto names = db.prepare("SELECT name FROM leave_categories");
        while (names.step())
            if (leaveCategoryKey(names.text(0)) == leaveCategoryKey(name))
                return std::nullopt;
        auto st = db.prepare("INSERT INTO leave_categories(name, allowance_days) VALUES(?, ?)"
                             " ON CONFLICT(name) DO NOTHING RETURNING id");
        st.bind(1, name).bind(2, optionalLeaveDays(allowanceDays));
        if (!st.step())
            return std::nullopt;
        return st.integer(0);
    });
}

bool Store::setLeaveCategoryAllowance(std::int64_t id, std::optional<int> allowanceDays)
{
    return transact([&](sql::Connection &db) {
        auto st = db.prepare("UPDATE leave_categories SET allowance_days = ? WHERE id = ? RETURNING id");
        st.bind(1, optionalLeaveDays(allowanceDays)).bind(2, id);
        return st.step();
    });
}

void Store::setEmployeeLeaveAllowance(const LeaveAllowance &terms)
{
    transact([&](sql::Connection &db) {
        lockEmployee(db, terms.userId);
        if (terms.isDefault)
            db.prepare("UPDATE employee_leave_allowances SET is_default = 0 WHERE user_id = ?")
                .bind(1, terms.userId)
                .run();
        if (!terms.allowanceDays && !terms.isDefault) {
            db.prepare("DELETE FROM employee_leave_allowances WHERE user_id = ? AND category_id = ?")
                .bind(1, terms.userId)
                .bind(2, terms.categoryId)
                .run();
            return;
        }
        db.prepare("INSERT INTO employee_leave_allowances(user_id, category_id, allowance_days, is_default)"
                   " VALUES(?, ?, ?, ?) ON CONFLICT(user_id, category_id) DO UPDATE SET"
                   " allowance_days = excluded.allowance_days, is_default = excluded.is_default")
            .bind(1, terms.userId)
            .bind(2, terms.categoryId)
            .bind(3, optionalLeaveDays(terms.allowanceDays))
            .bind(4, terms.isDefault ? 1 : 0)
            .run();
    });
}

std::vector<LeaveAllowance> Store::employeeLeaveAllowances(std::optional<std::int64_t> user)
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare("SELECT user_id, category_id, allowance_days, is_default FROM employee_leave_allowances"
                             " WHERE CAST(?1 AS BIGINT) IS NULL OR user_id = ?1 ORDER BY user_id, category_id");
        st.bind(1, user);
        std::vector<LeaveAllowance> out;
        while (st.step()) {
            LeaveAllowance a;
            a.userId = st.integer(0);
            a.categoryId = st.integer(1);
            if (!st.isNull(2))
                a.allowanceDays = int(st.integer(2));
            a.isDefault = st.integer(3) != 0;
            out.push_back(a);
        }
        return out;
    });
}

std::map<std::int64_t, std::int64_t> Store::leaveCategoryOf(std::optional<std::int64_t> user)
{
    return read([&](sql::Connection &db) {
        auto st = db.prepare(
            "SELECT c.leave_id, c.category_id FROM leave_category_of c JOIN leaves l ON l.id = c.leave_id"
            " WHERE CAST(?1 AS BIGINT) IS NULL OR l.user_id = ?1");
        st.bind(1, user);
        std::map<std::int64_t, std::int64_t> out;
        while (st.step())
            out[st.integer(0)] = st.integer(1);
        return out;
    });
}

Store::LeaveDecided Store::approveLeaveIn(std::int64_t id, const std::string &by, TimePoint at,
                                          std::optional<std::int64_t> category)
{
    return transact([&](sql::Connection &db) -> LeaveDecided {
        // Only the first approval sets the category, as it sets who and when.
        auto st = db.prepare("UPDATE leaves SET is_approved = 1, approved_by = ?, approved_at = ?"
                             " WHERE id = ? AND is_approved = 0 AND declined_at IS NULL RETURNING user_id");
        st.bind(1, by).bind(2, toMillis(at)).bind(3, id);
        if (!st.step()) {
            auto before = db.prepare("SELECT user_id, is_approved, declined_at FROM leaves WHERE id = ?");
            before.bind(1, id);
            if (!before.step())
                return {};
            if (!before.isNull(2))
                return {LeaveDecision::Declined, before.integer(0)};
            return {LeaveDecision::Done, before.integer(0)};
        }
        const auto user = st.integer(0);
        db.prepare("DELETE FROM leave_category_of WHERE leave_id = ?").bind(1, id).run();
        if (category)
            db.prepare("INSERT INTO leave_category_of(leave_id, category_id) VALUES(?, ?)")
                .bind(1, id)
                .bind(2, *category)
                .run();
        return {LeaveDecision::Done, user};
    });
}

Store::UndoOutcome Store::undoApproval(std::int64_t id, const std::string &by, TimePoint approvedSince)
{
    return transact([&](sql::Connection &db) -> UndoOutcome {
        auto st = db.prepare("SELECT user_id, is_approved, approved_by, approved_at FROM leaves WHERE id = ?"
                             " FOR UPDATE");
        st.bind(1, id);
        if (!st.step())
            return {};
        const auto user = st.integer(0);
        if (st.integer(1) == 0)
            return {Undo::NotApproved, user};
        if (st.optionalText(2) != by)
            return {Undo::NotYours, user};
        if (st.isNull(3) || fromMillis(st.integer(3)) < approvedSince)
            return {Undo::TooLate, user};
        db.prepare("UPDATE leaves SET is_approved = 0, approved_by = NULL, approved_at = NULL WHERE id = ?")
            .bind(1, id)
            .run();
        db.prepare("DELETE FROM leave_category_of WHERE leave_id = ?").bind(1, id).run();
        return {Undo::Done, user};
    });
}

} // namespace presentia::server
