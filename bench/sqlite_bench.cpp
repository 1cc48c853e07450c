// The peer a user might pick instead of a section file: an SQLite table holding
// the same values as the job's section, on the same disk, used through prepared
// statements on a connection kept open (the most favourable use of SQLite), in the
// write-ahead-log mode a user would choose and in the default rollback journal,
// both with synchronous=FULL so that a write is as durable as ours.

#include <sqlite3.h>

#include <memory>
#include <string>

#include "BenchSupport.h"
#include "SectionFile.h"

namespace lrepbench {
namespace {

using Database = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return Statement(statement, sqlite3_finalize);
}

bool Execute(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// A database of its own per journal mode; the benchmark runs more than once, on
// the same file.
Database Open(const std::string& path, bool writeAheadLog) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Database database(db, sqlite3_close);
    const bool configured =
        db != nullptr &&
        Execute(db, writeAheadLog ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE") &&
        Execute(db, "PRAGMA synchronous=FULL");
    return configured ? std::move(database) : Database(nullptr, sqlite3_close);
}

bool Bind(sqlite3_stmt* statement, const std::string& key, const char* name, const char* value) {
    sqlite3_reset(statement);
    return sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_STATIC) == SQLITE_OK &&
           sqlite3_bind_text(statement, 2, name, -1, SQLITE_STATIC) == SQLITE_OK &&
           (value == nullptr ||
            sqlite3_bind_text(statement, 3, value, -1, SQLITE_STATIC) == SQLITE_OK);
}

const char* const kStore = "INSERT OR REPLACE INTO registry VALUES (?1, ?2, ?3)";

// The job section's values, under the job section's key.
bool Load(sqlite3* db, const std::string& key, const std::string& sectionText) {
    if (!Execute(db,
                 "CREATE TABLE IF NOT EXISTS registry (section TEXT, name TEXT, value TEXT,"
                 " PRIMARY KEY (section, name)) WITHOUT ROWID"))
        return false;
    Statement insert = Prepare(db, kStore);
    if (!insert) return false;
    for (const auto& [name, value] : hxpi::SectionContent::Parse(sectionText).Values())
        if (!Bind(insert.get(), key, name.c_str(), value.c_str()) ||
            sqlite3_step(insert.get()) != SQLITE_DONE)
            return false;
    return true;
}

// The job's table in a database of the given mode, or null after reporting why.
Database JobTable(benchmark::State& state, const std::string& key, bool writeAheadLog) {
    const std::string file = World::Get().Scratch() +
                             (writeAheadLog ? "/registry-wal.sqlite" : "/registry-rollback.sqlite");
    Database db = Open(file, writeAheadLog);
    if (!db || !Load(db.get(), key, SectionBytes(World::Get().PathsOf(World::Get().Job())))) {
        state.SkipWithError("cannot build the SQLite table");
        return Database(nullptr, sqlite3_close);
    }
    return db;
}

// The point lookup of "bFORCEFULL", as the job context's read.
void SqliteRead(benchmark::State& state, bool writeAheadLog) {
    const std::string key = World::Get().Job().GetRegSection(nullptr);
    Database db = JobTable(state, key, writeAheadLog);
    if (!db) return;
    Statement lookup =
        Prepare(db.get(), "SELECT value FROM registry WHERE section = ?1 AND name = ?2");
    Alone(state, [&] {
        return Bind(lookup.get(), key, "bFORCEFULL", nullptr) &&
               sqlite3_step(lookup.get()) == SQLITE_ROW && sqlite3_column_int(lookup.get(), 0) == 1;
    });
}

// The durable store of "bFORCEFULL" = 1, as the job context's write.
void SqliteWrite(benchmark::State& state, bool writeAheadLog) {
    const std::string key = World::Get().Job().GetRegSection(nullptr);
    Database db = JobTable(state, key, writeAheadLog);
    if (!db) return;
    Statement store = Prepare(db.get(), kStore);
    Alone(state, [&] {
        return Bind(store.get(), key, "bFORCEFULL", "1") &&
               sqlite3_step(store.get()) == SQLITE_DONE;
    });
}

BENCHMARK_CAPTURE(SqliteRead, wal, true)->Name("sqlite-wal-read")->UseRealTime()->MinTime(0.5);
BENCHMARK_CAPTURE(SqliteWrite, wal, true)->Name("sqlite-wal-write")->UseRealTime()->MinTime(1.5);
BENCHMARK_CAPTURE(SqliteRead, rollback, false)
    ->Name("sqlite-rollback-read")
    ->UseRealTime()
    ->MinTime(0.5);
BENCHMARK_CAPTURE(SqliteWrite, rollback, false)
    ->Name("sqlite-rollback-write")
    ->UseRealTime()
    ->MinTime(1.5);

}  // namespace
}  // namespace lrepbench
