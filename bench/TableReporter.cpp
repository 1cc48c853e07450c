#include "TableReporter.h"

#include <stdio.h>

#include <map>

namespace lrepbench {
namespace {

const char* const kOperations[] = {
    "read",
    "read-10",
    "read-100",
    "read-1000",
    "read-10000",
    "write",
    "write-10",
    "write-100",
    "write-1000",
    "write-10000",
    "write-cpu-1000",
    "write-cpu-10000",
    "setup",
    "block-size-volume",
    "block-size-default",
    "db-path",
    "parse-request",
    "parse-lun",
    "sqlite-wal-read",
    "sqlite-wal-write",
    "sqlite-rollback-read",
    "sqlite-rollback-write",
};

// The peers and the job context's rows they are set against.
const std::map<std::string, std::string> kPeers = {
    {"sqlite-wal-read", "read"},
    {"sqlite-wal-write", "write"},
    {"sqlite-rollback-read", "read"},
    {"sqlite-rollback-write", "write"},
};

// "read" with the argument 100 is the operation "read-100".
std::string OperationOf(const benchmark::BenchmarkReporter::Run& run) {
    const std::string& args = run.run_name.args;
    return run.run_name.function_name + (args.empty() ? "" : "-" + args);
}

// A counter's value, or -1 where the run has none.
double CounterOf(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found != run.counters.end() ? found->second.value : -1;
}

std::string Microseconds(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

bool TableReporter::ReportContext(const Context&) {
    return true;
}

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration) continue;
        Row& row = m_rows[OperationOf(run)];
        row.failed = run.error_occurred;
        if (row.failed) {
            fprintf(stderr, "%s failed: %s\n", OperationOf(run).c_str(), run.error_message.c_str());
            continue;
        }
        const double toMicroseconds = 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        row.timeUs = run.GetAdjustedRealTime() * toMicroseconds;
        row.floorUs = CounterOf(run, "floor_us");
        row.allocs = CounterOf(run, "allocs");
        row.residentBeforeMib = CounterOf(run, "resident_before_mib");
        row.residentAfterMib = CounterOf(run, "resident_after_mib");
    }
}

double TableReporter::FloorOf(const std::string& operation, const Row& row) const {
    const auto peer = kPeers.find(operation);
    if (peer == kPeers.end()) return row.floorUs;
    const auto reference = m_rows.find(peer->second);
    const bool usable = reference != m_rows.end() && !reference->second.failed;
    return usable ? reference->second.timeUs : -1;
}

void TableReporter::PrintTable(std::ostream& out) const {
    if (m_rows.empty()) return;
    char line[160];
    snprintf(line, sizeof line, "%-22s %10s %10s %6s %7s\n", "operation", "time_us", "floor_us",
             "ratio", "allocs");
    out << line;
    for (const char* operation : kOperations) {
        const auto found = m_rows.find(operation);
        if (found == m_rows.end()) continue;
        const Row& row = found->second;
        const double floorUs = FloorOf(operation, row);
        const bool hasFloor = !row.failed && floorUs > 0;
        char allocs[32] = "-";
        if (!row.failed && row.allocs >= 0) snprintf(allocs, sizeof allocs, "%.1f", row.allocs);
        snprintf(line, sizeof line, "%-22s %10s %10s %6s %7s\n", operation,
                 row.failed ? "failed" : Microseconds(row.timeUs).c_str(),
                 hasFloor ? Microseconds(floorUs).c_str() : "-",
                 hasFloor ? Microseconds(row.timeUs / floorUs).c_str() : "-", allocs);
        out << line;
    }
    for (const auto& [operation, row] : m_rows) {
        if (row.failed || row.residentAfterMib < 0) continue;
        snprintf(line, sizeof line, "%s: resident %.1f MiB before, %.1f MiB after\n",
                 operation.c_str(), row.residentBeforeMib, row.residentAfterMib);
        out << line;
    }
}

}  // namespace lrepbench
