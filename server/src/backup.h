#pragma once

#include "sql.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace presentia::server {

// What must be kept together to bring an installation back: the database, the screenshot files
// its rows name, the TLS files and the release signing key with the published releases. A
// backup folder holds copies of them and a MANIFEST with each file's size and SHA-256.
struct BackupSummary {
    // Rows per table of the copied database; empty when the database is not in the backup.
    std::vector<std::pair<std::string, std::int64_t>> tables;
    size_t files = 0;
    std::uint64_t bytes = 0;
    bool databaseIncluded = false;
};

inline constexpr const char *kManifestName = "MANIFEST";

// Copies while the service runs: SQLite through its online backup API (a consistent snapshot,
// the write-ahead log included), then the files. A PostgreSQL database is left to pg_dump.
// `to` must not exist or be empty. Throws std::runtime_error.
BackupSummary backupData(const std::filesystem::path &dataDir, const sql::Target &database,
                         const std::filesystem::path &to, std::ostream &out);

// Checks every file against the manifest, then copies them into `dataDir`, which must not exist
// or be empty (a folder in use is never overwritten). With a PostgreSQL `database` the SQLite
// copy is not restored. Throws std::runtime_error.
BackupSummary restoreData(const std::filesystem::path &from, const std::filesystem::path &dataDir,
                          const sql::Target &database, std::ostream &out);

} // namespace presentia::server
