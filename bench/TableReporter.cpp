#include "TableReporter.h"

#include <stdio.h>

namespace lrepbench {
namespace {

const char* const kOperations[] = {
    "read",      "write",         "setup",     "block-size-volume", "block-size-default",
    "db-path",   "parse-request", "parse-lun", "read-10",           "read-100",
    "read-1000", "write-10",      "write-100", "write-1000",        "sqlite-read",
};

// "read" with the argument 100 is the operation "read-100".
std::string OperationOf(const benchmark::BenchmarkReporter::Run& run) {
    const std::string& args = run.run_name.args;
    return run.run_name.function_name + (args.empty() ? "" : "-" + args);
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
        if (row.failed) continue;
        const double toMicroseconds = 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        row.timeUs = run.GetAdjustedRealTime() * toMicroseconds;
        const auto floor = run.counters.find("floor_us");
        if (floor != run.counters.end()) row.floorUs = floor->second.value;
    }
}

void TableReporter::PrintTable(std::ostream& out) const {
    if (m_rows.empty()) return;
    char line[128];
    snprintf(line, sizeof line, "%-20s %10s %10s %6s\n", "operation", "time_us", "floor_us",
             "ratio");
    out << line;
    for (const char* operation : kOperations) {
        const auto found = m_rows.find(operation);
        if (found == m_rows.end()) continue;
        const Row& row = found->second;
        const bool hasFloor = !row.failed && row.floorUs > 0;
        snprintf(line, sizeof line, "%-20s %10s %10s %6s\n", operation,
                 row.failed ? "failed" : Microseconds(row.timeUs).c_str(),
                 hasFloor ? Microseconds(row.floorUs).c_str() : "-",
                 hasFloor ? Microseconds(row.timeUs / row.floorUs).c_str() : "-");
        out << line;
    }
}

}  // namespace lrepbench
