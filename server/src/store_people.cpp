#include "store.h"

#include "schema.h"

// Teams and the deactivation of employees, beside the core's employee rows.
namespace presentia::server {

std::vector<sql::Migration> peopleMigrations()
{
    // The manager is a console account. No foreign key: the employees table is older than the
    // console's, and a copy to another database goes table by table in creation order.
    return {
        {1, "ALTER TABLE employees ADD COLUMN department TEXT NOT NULL DEFAULT '';\n"
            "ALTER TABLE employees ADD COLUMN manager_id INTEGER;\n"
            "ALTER TABLE employees ADD COLUMN deactivated_at INTEGER;\n"
            "ALTER TABLE employees ADD COLUMN mail_decisions INTEGER NOT NULL DEFAULT 1;\n"
            "CREATE INDEX IF NOT EXISTS employees_manager ON employees(manager_id);\n"
            "ALTER TABLE console_users ADD COLUMN mail_requests INTEGER NOT NULL DEFAULT 1;\n"
            "ALTER TABLE console_users ADD COLUMN mail_digest INTEGER NOT NULL DEFAULT 1;\n"},
    };
}

bool Store::setTeam(std::int64_t id, const std::string &department, std::optional<std::int64_t> managerId)
{
    return transact([&](sql::Connection &db) {
        lockEmployee(db, id);
        db.prepare("UPDATE employees SET department = ?, manager_id = ? WHERE id = ?")
            .bind(1, department)
            .bind(2, managerId)
            .bind(3, id)
            .run();
        return db.changes() > 0;
    });
}

bool Store::setEmployeeActive(std::int64_t id, bool active, TimePoint now)
{
    return transact([&](sql::Connection &db) {
        lockEmployee(db, id);
        // Sessions first, as when the unique ID changes: the write batch may hold one.
        if (!active)
            db.prepare("DELETE FROM tokens WHERE user_id = ?").bind(1, id).run();
        auto st = db.prepare("UPDATE employees SET deactivated_at = ? WHERE id = ?");
        st.bind(1, active ? std::optional<std::int64_t>() : std::optional<std::int64_t>(toMillis(now))).bind(2, id);
        st.run();
        return db.changes() > 0;
    });
}

bool Store::setMailDecisions(std::int64_t id, bool on)
{
    return read([&](sql::Connection &db) {
        db.prepare("UPDATE employees SET mail_decisions = ? WHERE id = ?").bind(1, on ? 1 : 0).bind(2, id).run();
        return db.changes() > 0;
    });
}

std::vector<Employee> Store::employeesManagedBy(std::optional<std::int64_t> managerId)
{
    auto all = employees();
    if (managerId)
        std::erase_if(all, [&](const Employee &e) { return e.managerId != managerId; });
    return all;
}

std::optional<std::int64_t> Store::consoleUserByEmail(const std::string &email)
{
    std::string lower = email;
    for (auto &ch : lower)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    return read([&](sql::Connection &db) -> std::optional<std::int64_t> {
        auto st = db.prepare("SELECT id FROM console_users WHERE email = ?");
        if (!st.bind(1, lower).step())
            return std::nullopt;
        return st.integer(0);
    });
}

std::optional<std::int64_t> Store::leaveOwner(std::int64_t leaveId)
{
    return read([&](sql::Connection &db) -> std::optional<std::int64_t> {
        auto st = db.prepare("SELECT user_id FROM leaves WHERE id = ?");
        if (!st.bind(1, leaveId).step())
            return std::nullopt;
        return st.integer(0);
    });
}

} // namespace presentia::server
