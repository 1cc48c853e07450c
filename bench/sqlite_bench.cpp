// The peer a user might pick instead of a section file: an SQLite table holding
// the same values as a job's section (of 4 to 100,000 values), on the same disk, used through
// prepared statements on a connection kept open (the most favourable use of SQLite), in the
// write-ahead-log mode a user would choose and in the default rollback journal,
// both with synchronous=FULL so that a write is as durable as ours.

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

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

// The job's section as a table in a database of the given mode, one database per
// mode and section size, or null after reporting why.
Database JobTable(benchmark::State& state, LREPUtils& job, const std::string& key,
                  bool writeAheadLog) {
    const std::string file = World::Get().Scratch() + "/registry-" +
                             (writeAheadLog ? "wal-" : "rollback-") +
                             std::to_string(job.m_ullJobId) + ".sqlite";
    Database db = Open(file, writeAheadLog);
    if (!db || !Load(db.get(), key, SectionBytes(World::Get().PathsOf(job)))) {
        state.SkipWithError("cannot build the SQLite table");
        return Database(nullptr, sqlite3_close);
    }
    return db;
}

// The point lookup of "bFORCEFULL", beside the job context's read of it.
void SqliteRead(benchmark::State& state, LREPUtils* job, bool writeAheadLog) {
    const std::string key = job->GetRegSection(nullptr);
    Database db = JobTable(state, *job, key, writeAheadLog);
    if (!db) return;
    Statement lookup =
        Prepare(db.get(), "SELECT value FROM registry WHERE section = ?1 AND name = ?2");
    BesideFloor(
        state,
        [&] {
            return Bind(lookup.get(), key, "bFORCEFULL", nullptr) &&
                   sqlite3_step(lookup.get()) == SQLITE_ROW &&
                   sqlite3_column_int(lookup.get(), 0) == 1;
        },
        [job] { return ReadForceFull(*job); });
}

// The durable store of "bFORCEFULL" = 1, beside the job context's write of it.
void SqliteWrite(benchmark::State& state, LREPUtils* job, bool writeAheadLog) {
    const std::string key = job->GetRegSection(nullptr);
    Database db = JobTable(state, *job, key, writeAheadLog);
    if (!db) return;
    Statement store = Prepare(db.get(), kStore);
    BesideFloor(
        state,
        [&] {
            return Bind(store.get(), key, "bFORCEFULL", "1") &&
                   sqlite3_step(store.get()) == SQLITE_DONE;
        },
        [job] { return WriteForceFull(*job); });
}

void Register(const std::string& name, void (*row)(benchmark::State&, LREPUtils*, bool),
              LREPUtils& job, bool writeAheadLog, int samples) {
    RegisterRow(name, samples, row, &job, writeAheadLog);
}

}  // namespace

// The peers are set against the job context's own read or write of the same
// section, interleaved with it: their floor_us column holds the job context's time,
// so a ratio below 1 means SQLite is the faster.
void RegisterSqliteRows(World& world, bool plotSizes) {
    std::vector<int> sizes = {1000, 10000};
    if (plotSizes) sizes = world.GrowthSizes();
    Register("sqlite-wal-read", SqliteRead, world.Job(), true, kQuickSamples);
    for (int count : sizes)
        Register("sqlite-wal-read-" + std::to_string(count), SqliteRead, world.JobWithValues(count),
                 true, count >= 100000 ? kSamples : kQuickSamples);
    Register("sqlite-wal-write", SqliteWrite, world.Job(), true, kSamples);
    for (int count : sizes)
        Register("sqlite-wal-write-" + std::to_string(count), SqliteWrite,
                 world.JobWithValues(count), true, kSamples);
    Register("sqlite-rollback-read", SqliteRead, world.Job(), false, kQuickSamples);
    Register("sqlite-rollback-write", SqliteWrite, world.Job(), false, kSamples);
}

}  // namespace lrepbench
