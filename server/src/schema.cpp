#include "schema.h"

#include "store.h"

namespace presentia::server {

namespace {

// Held in the migrating transaction; any fixed number the service uses for nothing else.
constexpr std::int64_t kMigrationLock = 0x50726573656e74; // "Present"

const char *const kCoreBase = R"sql(
CREATE TABLE IF NOT EXISTS employees(
  id INTEGER PRIMARY KEY,
  unique_id_hash TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL,
  name TEXT,
  father TEXT,
  schedule_from INTEGER NOT NULL,
  schedule_to INTEGER NOT NULL,
  laptop_id TEXT,
  frequency REAL NOT NULL,
  app_version TEXT,
  app_version_at INTEGER,
  demo INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS tokens(
  hash TEXT PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES employees(id),
  created_at INTEGER NOT NULL) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS tokens_user ON tokens(user_id);
CREATE TABLE IF NOT EXISTS attendance(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES employees(id),
  office_in INTEGER NOT NULL,
  office_out INTEGER,
  created_at INTEGER NOT NULL,
  version TEXT NOT NULL,
  closed_automatically INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS attendance_user ON attendance(user_id, created_at);
CREATE TABLE IF NOT EXISTS leaves(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES employees(id),
  type INTEGER NOT NULL,
  day TEXT NOT NULL,
  end_day TEXT NOT NULL,
  from_at INTEGER,
  to_at INTEGER,
  reason TEXT NOT NULL,
  is_approved INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS leaves_user ON leaves(user_id, day);
CREATE TABLE IF NOT EXISTS screenshots(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES employees(id),
  day TEXT NOT NULL,
  token TEXT NOT NULL UNIQUE,
  file TEXT NOT NULL,
  original_name TEXT NOT NULL,
  bytes INTEGER NOT NULL,
  content_type TEXT NOT NULL,
  received_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS screenshots_user ON screenshots(user_id, received_at);
CREATE TABLE IF NOT EXISTS screen_events(
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES employees(id),
  screen_on INTEGER NOT NULL,
  at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS status_days(
  user_id INTEGER NOT NULL REFERENCES employees(id),
  day TEXT NOT NULL,
  active_reports INTEGER NOT NULL DEFAULT 0,
  idle_reports INTEGER NOT NULL DEFAULT 0,
  last_status INTEGER NOT NULL,
  last_at INTEGER NOT NULL,
  PRIMARY KEY(user_id, day)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS app_versions(
  id INTEGER PRIMARY KEY,
  os INTEGER NOT NULL,
  version TEXT NOT NULL,
  url TEXT,
  active INTEGER NOT NULL,
  published_at INTEGER NOT NULL);
)sql";

// The per-employee rules as constraints, so that two service processes cannot both pass a
// check: one open office-in, one early out and one late arrival a day, one session.
const char *const kCoreOnePerEmployee = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS attendance_one_open ON attendance(user_id) WHERE office_out IS NULL;
CREATE UNIQUE INDEX IF NOT EXISTS leaves_one_short ON leaves(user_id, type, day) WHERE type IN (1, 3);
CREATE UNIQUE INDEX IF NOT EXISTS tokens_one_session ON tokens(user_id);
)sql";

// Who approved a leave and when, kept with the leave.
const char *const kCoreLeaveApproval = R"sql(
ALTER TABLE leaves ADD COLUMN approved_by TEXT;
ALTER TABLE leaves ADD COLUMN approved_at INTEGER;
)sql";

// When each session was last used: one unused for too long ends.
const char *const kCoreSessionUse = R"sql(
ALTER TABLE tokens ADD COLUMN last_used_at INTEGER NOT NULL DEFAULT 0;
UPDATE tokens SET last_used_at = created_at;
)sql";

// Who declined a leave, when and why. A declined early out or late arrival no longer holds its
// day, so the one-a-day rule counts only the others.
const char *const kCoreLeaveDecline = R"sql(
ALTER TABLE leaves ADD COLUMN declined_by TEXT;
ALTER TABLE leaves ADD COLUMN declined_at INTEGER;
ALTER TABLE leaves ADD COLUMN decline_note TEXT;
DROP INDEX IF EXISTS leaves_one_short;
CREATE UNIQUE INDEX leaves_one_short ON leaves(user_id, type, day) WHERE type IN (1, 3) AND declined_at IS NULL;
)sql";

// What is kept of each screenshot beside its file: the digest of the stored bytes, and the day
// index that retention removes by.
const char *const kTrackingScreenshotDigest = R"sql(
ALTER TABLE screenshots ADD COLUMN sha256 TEXT NOT NULL DEFAULT '';
CREATE INDEX IF NOT EXISTS screenshots_day ON screenshots(day);
)sql";

// Active and idle reports per company-local hour, beside the day's totals in status_days.
const char *const kTrackingStatusHours = R"sql(
CREATE TABLE IF NOT EXISTS status_hours(
  user_id INTEGER NOT NULL REFERENCES employees(id),
  day TEXT NOT NULL,
  hour INTEGER NOT NULL,
  active_reports INTEGER NOT NULL DEFAULT 0,
  idle_reports INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(user_id, day, hour)) WITHOUT ROWID;
)sql";

// When a screenshot was taken, where the client says so (one sent again after an outage).
// A day's lock periods are read per employee and time.
const char *const kTrackingScreenEventsByUser = R"sql(
CREATE INDEX IF NOT EXISTS screen_events_user ON screen_events(user_id, at);
)sql";

const char *const kTrackingScreenshotTakenAt = R"sql(
ALTER TABLE screenshots ADD COLUMN taken_at INTEGER;
)sql";

// Corrections of attendance from the console, each with the times before and after, and the
// months closed against any change.
const char *const kCorrectionsBase = R"sql(
CREATE TABLE IF NOT EXISTS attendance_corrections(
  id INTEGER PRIMARY KEY,
  attendance_id INTEGER NOT NULL REFERENCES attendance(id),
  user_id INTEGER NOT NULL REFERENCES employees(id),
  day TEXT NOT NULL,
  old_in INTEGER,
  old_out INTEGER,
  old_closed_automatically INTEGER NOT NULL DEFAULT 0,
  new_in INTEGER NOT NULL,
  new_out INTEGER,
  reason TEXT NOT NULL,
  corrected_by TEXT NOT NULL,
  corrected_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS attendance_corrections_user ON attendance_corrections(user_id, day);
CREATE TABLE IF NOT EXISTS closed_months(
  month TEXT PRIMARY KEY,
  closed_by TEXT NOT NULL,
  closed_at INTEGER NOT NULL);
)sql";

int storedVersion(sql::Connection &db, const std::string &component)
{
    auto st = db.prepare("SELECT version FROM schema_version WHERE component = ?");
    if (st.bind(1, component).step())
        return int(st.integer(0));
    if (component == "core" && db.engine() == sql::Engine::SQLite) {
        // Files written before versions were kept per component carry the core's in the header.
        auto legacy = db.prepare("PRAGMA user_version");
        if (legacy.step())
            return int(legacy.integer(0));
    }
    return 0;
}

} // namespace

const std::vector<SchemaComponent> &schemaComponents()
{
    static const std::vector<SchemaComponent> components = {
        {"core",
         {{1, kCoreBase},
          {2, kCoreOnePerEmployee},
          {3, kCoreLeaveApproval},
          {4, kCoreSessionUse},
          {5, kCoreLeaveDecline}}},
        {"tracking",
         {{1, kTrackingScreenshotDigest},
          {2, kTrackingStatusHours},
          {3, kTrackingScreenshotTakenAt},
          {4, kTrackingScreenEventsByUser}}},
        {"console", console::consoleMigrations()},
        {"calendar", calendarMigrations()},
        {"leaves", leavePolicyMigrations()},
        {"corrections", {{1, kCorrectionsBase}}},
        {"people", peopleMigrations()},
        {"mail", mailMigrations()},
    };
    return components;
}

void migrateSchema(sql::Connection &db, const std::vector<SchemaComponent> &components)
{
    sql::Transaction tx(db);
    if (db.engine() == sql::Engine::PostgreSQL) {
        // A schema step may take its time, and so may another process's that this one waits
        // for: the sessions' usual bounds do not hold here.
        db.exec("SET LOCAL lock_timeout = 0; SET LOCAL statement_timeout = 0");
        db.prepare("SELECT pg_advisory_xact_lock(?)").bind(1, kMigrationLock).run();
    }
    db.exec("CREATE TABLE IF NOT EXISTS schema_version(component TEXT PRIMARY KEY, version INTEGER NOT NULL)");
    for (const auto &c : components) {
        const int known = c.steps.empty() ? 0 : c.steps.back().version;
        const int current = storedVersion(db, c.name);
        if (current > known)
            throw StoreError("the database's " + c.name + " schema is version " + std::to_string(current)
                             + ", newer than this presentia-server knows (" + std::to_string(known)
                             + "); run a newer presentia-server");
        for (const auto &step : c.steps) {
            if (step.version > current)
                db.exec(step.sql);
        }
        if (current != known) {
            db.prepare("INSERT INTO schema_version(component, version) VALUES(?, ?)"
                       " ON CONFLICT(component) DO UPDATE SET version = excluded.version")
                .bind(1, c.name)
                .bind(2, known)
                .run();
            // A service from before per-component versions reads only the header and stops on
            // a newer file instead of writing to it.
            if (c.name == "core" && db.engine() == sql::Engine::SQLite)
                db.exec("PRAGMA user_version=" + std::to_string(known));
        }
    }
    tx.commit();
}

} // namespace presentia::server
