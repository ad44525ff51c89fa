/*
 * Copies all data from one store into another that is still empty, whichever engine each uses. It
 * asks the databases' own catalogues for tables and columns, so a new table needs no code here,
 * and builds one SELECT and one INSERT per table from the names it finds. The target's transaction
 * encloses the source's, and an exception at any table undoes all that was copied.
 */
#include "store.h"

#include <set>

// Moving an installation from one database to another, table by table, ids kept.
namespace presentia::server {

namespace {

// Table and column names come from the source database's catalogue; quoted, never trusted.
std::string quoted(const std::string &name)
{
    // A quote inside the name is doubled, as SQL requires: a"b becomes "a""b".
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// Both branches return the columns in table order. A table the catalogue does not know gives an
// empty list.
std::vector<std::string> columnsOf(sql::Connection &db, const std::string &table)
{
    std::vector<std::string> out;
    if (db.engine() == sql::Engine::SQLite) {
        auto st = db.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
        st.bind(1, table);
        while (st.step())
            out.push_back(st.text(0));
    } else {
        auto st = db.prepare("SELECT column_name FROM information_schema.columns"
                             " WHERE table_schema = current_schema() AND table_name = ? ORDER BY ordinal_position");
        st.bind(1, table);
        while (st.step())
            out.push_back(st.text(0));
    }
    return out;
}

// Lists ordinary tables only, without SQLite's internal ones, and on PostgreSQL only those in the
// current schema. copyFrom depends on the order for its foreign keys.
std::vector<std::string> tablesOf(sql::Connection &db)
{
    std::vector<std::string> out;
    // Creation order puts every referenced table before the tables that refer to it.
    auto st = db.engine() == sql::Engine::SQLite
                  ? db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'"
                               " ORDER BY rowid")
                  : db.prepare("SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
                               " WHERE c.relkind = 'r' AND n.nspname = current_schema() ORDER BY c.oid");
    while (st.step())
        out.push_back(st.text(0));
    return out;
}

} // namespace

std::vector<std::string> Store::tables()
{
    return read([&](sql::Connection &db) { return tablesOf(db); });
}

std::vector<std::pair<std::string, std::int64_t>> Store::copyFrom(Store &from)
{
    return transact([&](sql::Connection &to) {
        std::vector<std::pair<std::string, std::int64_t>> copied;
        const auto targetTables = tablesOf(to);
        const std::set<std::string> known(targetTables.begin(), targetTables.end());
        from.transact([&](sql::Connection &src) {
            for (const auto &table : tablesOf(src)) {
                // The target keeps its own version row, and the check for existing rows below does
                // not apply to this table.
                if (table == "schema_version")
                    continue;
                // Only the source's tables are looked at; a table found in the target alone is
                // left as it is.
                if (!known.count(table))
                    throw StoreError("the target database has no table " + table
                                     + "; is it an older presentia-server's schema?");
                {
                    auto any = to.prepare("SELECT 1 FROM " + quoted(table) + " LIMIT 1");
                    if (any.step())
                        throw StoreError("the target database already holds rows in " + table);
                }
                const auto columns = columnsOf(src, table);
                const auto targetColumns = columnsOf(to, table);
                const std::set<std::string> targetSet(targetColumns.begin(), targetColumns.end());
                std::string names, marks;
                for (const auto &c : columns) {
                    // Checked in one direction: a source column must exist in the target, while an
                    // extra target column is simply not named in the INSERT.
                    if (!targetSet.count(c))
                        throw StoreError("the target table " + table + " has no column " + c);
                    // Names and marks grow together, so value i of a row belongs to mark i + 1.
                    // Columns id and email give "id", "email" and ?, ?.
                    names += (names.empty() ? "" : ", ") + quoted(c);
                    marks += marks.empty() ? "?" : ", ?";
                }
                auto rows = src.prepare("SELECT " + names + " FROM " + quoted(table));
                const auto insert = "INSERT INTO " + quoted(table) + "(" + names + ") VALUES(" + marks + ")";
                std::int64_t count = 0;
                while (rows.step()) {
                    auto st = to.prepare(insert);
                    // Result columns count from 0 and parameters from 1. What is neither NULL nor
                    // real is handed over as text, integers included.
                    for (int i = 0; i < int(columns.size()); ++i) {
                        if (rows.isNull(i))
                            st.bindNull(i + 1);
                        else if (rows.isReal(i))
                            st.bind(i + 1, rows.real(i));
                        else
                            st.bind(i + 1, rows.text(i));
                    }
                    st.run();
                    ++count;
                }
                // New rows continue after the copied ids.
                if (to.engine() == sql::Engine::PostgreSQL && targetSet.count("id")) {
                    // Inserting explicit ids does not advance a PostgreSQL sequence, so the next
                    // insert would collide with a copied row. With false, setval makes its value
                    // the next one handed out: 42 after a highest id of 41, and 1 for an empty
                    // table. The function parses its first argument as an identifier, so the bound
                    // name is quoted too.
                    to.prepare("SELECT setval(pg_get_serial_sequence(?, 'id'), (SELECT COALESCE(MAX(id), 0) + 1 FROM "
                               + quoted(table) + "), false)")
                        .bind(1, quoted(table))
                        .run();
                }
                copied.emplace_back(table, count);
            }
        });
        return copied;
    });
}

} // namespace presentia::server
