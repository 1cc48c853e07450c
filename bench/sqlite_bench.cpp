// The peer a user might pick instead of a section file: an SQLite table holding
// the same values as the job's section, read by a prepared point lookup on a
// connection kept open (the most favourable use of SQLite).

#include <sqlite3.h>

#include <memory>
#include <string>

#include "BenchSupport.h"
#include "SectionFile.h"

namespace lrepbench {
namespace {

using Database = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;
using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

Database Open(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    return Database(db, sqlite3_close);
}

Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return Statement(statement, sqlite3_finalize);
}

// The job section's values, under the job section's key. The benchmark runs more
// than once, on the same file.
bool Load(sqlite3* db, const std::string& key, const std::string& sectionText) {
    if (sqlite3_exec(db,
                     "CREATE TABLE IF NOT EXISTS registry (section TEXT, name TEXT, value TEXT,"
                     " PRIMARY KEY (section, name)) WITHOUT ROWID",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    Statement insert = Prepare(db, "INSERT OR REPLACE INTO registry VALUES (?1, ?2, ?3)");
    if (!insert) return false;
    for (const auto& [name, value] : hxpi::SectionContent::Parse(sectionText).Values()) {
        sqlite3_bind_text(insert.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 2, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert.get(), 3, value.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert.get()) != SQLITE_DONE) return false;
        sqlite3_reset(insert.get());
    }
    return true;
}

void SqliteRead(benchmark::State& state) {
    LREPUtils& job = World::Get().Job();
    const std::string key = job.GetRegSection(nullptr);
    Database db = Open(World::Get().Scratch() + "/registry.sqlite");
    if (!db || !Load(db.get(), key, SectionBytes(World::Get().PathsOf(job)))) {
        state.SkipWithError("cannot build the SQLite table");
        return;
    }
    Statement lookup =
        Prepare(db.get(), "SELECT value FROM registry WHERE section = ?1 AND name = ?2");
    Alone(state, [&] {
        sqlite3_bind_text(lookup.get(), 1, key.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(lookup.get(), 2, "bFORCEFULL", -1, SQLITE_STATIC);
        const bool found =
            sqlite3_step(lookup.get()) == SQLITE_ROW && sqlite3_column_int(lookup.get(), 0) == 1;
        sqlite3_reset(lookup.get());
        return found;
    });
}

BENCHMARK(SqliteRead)->Name("sqlite-read")->UseRealTime()->MinTime(0.5);

}  // namespace
}  // namespace lrepbench
