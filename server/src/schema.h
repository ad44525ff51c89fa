#pragma once

#include "sql.h"

#include <string>
#include <vector>

namespace presentia::server {

// A part of the service with its own tables and its own run of schema versions.
struct SchemaComponent {
    std::string name;
    std::vector<sql::Migration> steps; // versions 1, 2, ... in order
};

// Every component, the core first. A feature with its own tables adds its line here.
const std::vector<SchemaComponent> &schemaComponents();

// Each component's steps, defined beside its own tables: the working calendar
// (store_calendar.cpp), leave categories (store_leaves.cpp), teams of employees and their
// deactivation (store_people.cpp), the mail queue (mail/), the console's accounts and audit log
// (console/accounts.cpp).
std::vector<sql::Migration> calendarMigrations();
std::vector<sql::Migration> leavePolicyMigrations();
std::vector<sql::Migration> peopleMigrations();
std::vector<sql::Migration> mailMigrations();
namespace console {
std::vector<sql::Migration> consoleMigrations();
}

// Brings every component to its newest version, once, under a lock that other processes on the
// same database wait on. Throws StoreError (one line) when the database holds a newer version
// of a component than this program knows.
void migrateSchema(sql::Connection &db, const std::vector<SchemaComponent> &components);

} // namespace presentia::server
