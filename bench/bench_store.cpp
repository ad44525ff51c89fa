// The store's set and get beside a raw SQLite prepared insert and select of the same bytes.
#include "StorageService/hive_service.h"
#include "bench_ratio.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <sqlite3.h>

#include <cstring>

namespace {
const Json kValue = R"({"age":"2024-05-01 09:30:00.123456"})"_json;

// Writes go round 64 keys: the first 64 iterations add entries, and from i = 64, which is
// officeInData0 again, they replace them. The raw insert uses the same cycle.
void BM_StoreSet(benchmark::State &state)
{
    QTemporaryDir dir;
    HiveService store(dir.path(), std::make_unique<KeyFileSource>(dir.path() + "/k"));
    QCoro::waitFor(store.init());
    int i = 0;
    for (auto _ : state)
        store.set("officeInData" + std::to_string(i++ % 64), kValue);
}
BENCHMARK(BM_StoreSet);

void BM_StoreGet(benchmark::State &state)
{
    QTemporaryDir dir;
    HiveService store(dir.path(), std::make_unique<KeyFileSource>(dir.path() + "/k"));
    QCoro::waitFor(store.init());
    // The key is written before timing starts, so the loop measures reads of an existing entry.
    store.set("officeInData", kValue);
    for (auto _ : state)
        benchmark::DoNotOptimize(store.get("officeInData"));
}
BENCHMARK(BM_StoreGet);

constexpr std::size_t kSealOverhead = 12 + 16; // GCM nonce and tag

// The baseline's database in its own temporary folder. The destructor body closes the connection
// before the members go, so the folder is removed only after SQLite has let go of its files.
struct RawDb {
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_stmt *put = nullptr, *sel = nullptr;
    RawDb()
    {
        sqlite3_open((dir.path() + "/raw.db").toUtf8().constData(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE kv(key TEXT PRIMARY KEY, value "
                     "BLOB) WITHOUT ROWID;",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO kv VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                           -1, &put, nullptr);
        sqlite3_prepare_v2(db, "SELECT value FROM kv WHERE key = ?1", -1, &sel, nullptr);
    }
    ~RawDb()
    {
        // Statements are finalized first: sqlite3_close refuses with SQLITE_BUSY while any is
        // still open.
        sqlite3_finalize(put);
        sqlite3_finalize(sel);
        sqlite3_close(db);
    }
};

void BM_RawSqliteInsert(benchmark::State &state)
{
    RawDb raw;
    // As long as a sealed value (nonce and tag added), and different on every write as a
    // sealed value is: SQLite skips rewriting a cell whose bytes did not change.
    std::string bytes = kValue.dump() + std::string(kSealOverhead, 'x');
    int i = 0;
    for (auto _ : state) {
        // Overwrites the first bytes of the value with the counter. The buffer is 36 bytes of JSON
        // plus 28 of padding, 64 in all, so the copy fits; the column is a blob, so the broken
        // JSON does not matter.
        std::memcpy(bytes.data(), &i, sizeof i);
        const std::string key = "officeInData" + std::to_string(i++ % 64);
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so key and bytes must stay
        // alive and unchanged until the step is done.
        sqlite3_bind_text(raw.put, 1, key.data(), int(key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(raw.put, 2, bytes.data(), int(bytes.size()), SQLITE_STATIC);
        sqlite3_step(raw.put);
        // Without the reset, the next iteration's binds would be rejected as misuse.
        sqlite3_reset(raw.put);
    }
}
BENCHMARK(BM_RawSqliteInsert);

void BM_RawSqliteSelect(benchmark::State &state)
{
    RawDb raw;
    const std::string bytes = kValue.dump();
    sqlite3_bind_text(raw.put, 1, "k", 1, SQLITE_STATIC);
    sqlite3_bind_blob(raw.put, 2, bytes.data(), int(bytes.size()), SQLITE_STATIC);
    sqlite3_step(raw.put);
    sqlite3_reset(raw.put);
    for (auto _ : state) {
        // The binding would survive the reset; repeating it counts the cost of passing a key in
        // each lookup.
        sqlite3_bind_text(raw.sel, 1, "k", 1, SQLITE_STATIC);
        sqlite3_step(raw.sel);
        // The blob pointer is valid only until the statement is stepped or reset, so it is read
        // first.
        benchmark::DoNotOptimize(sqlite3_column_blob(raw.sel, 0));
        sqlite3_reset(raw.sel);
    }
}
BENCHMARK(BM_RawSqliteSelect);
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The names must match the registered functions exactly: a pair with a missing side, as when a
    // filter leaves one out, is skipped silently. 3000 ns against 2000 ns prints 1.50x.
    return runWithRatios(
        argc, argv,
        {{"store set / raw SQLite insert", "BM_StoreSet", "BM_RawSqliteInsert", "target <= 2x"},
         {"store get / raw SQLite select", "BM_StoreGet", "BM_RawSqliteSelect", "get itself: target < 1 us"}});
}
