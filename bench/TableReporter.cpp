/*
 * Gathers Google Benchmark iteration runs into one row per function name, in the order each name
 * first appears, and pairs them with instruction counts read from a text file. ReadInstructions
 * and ReportRuns may come in either order, but both must finish before PrintTable. PrintTable
 * writes a fixed-width table, then the file's notes, then one memory line for each row that
 * measured resident memory. A value of -1 throughout means "not reported" and prints as "-".
 */
#include "TableReporter.h"

#include <stdio.h>

#include <fstream>
#include <sstream>

#include "BenchSupport.h"

namespace lrepbench {
namespace {

// A counter's value, or -1 where the run has none.
double CounterOf(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    const auto found = run.counters.find(name);
    // -1 is the sentinel for an absent counter, so callers test for >= 0 before printing one.
    return found != run.counters.end() ? found->second.value : -1;
}

std::string Fixed(double value, const char* format = "%.2f") {
    char text[32];
    snprintf(text, sizeof text, format, value);
    return text;
}

// A whole count, or one with a decimal where runs differ.
std::string Count(double value) {
    // A value that survives a round trip through long long prints whole (3.0 gives "3"); a
    // fractional one keeps one decimal (2.5 gives "2.5").
    return Fixed(value,
                 value == static_cast<double>(static_cast<long long>(value)) ? "%.0f" : "%.1f");
}

// "operation/floor", the operation's alone, or "-" where neither was counted. An
// operation that made no call through the seam makes its own (SQLite's): "-" for
// it.
std::string Pair(double operation, double floor) {
    // For example, 20 and 18 give "20/18", 20 and -1 give "20", 0 and 18 give "-/18", and -1 and
    // anything give "-".
    if (operation < 0) return "-";
    const std::string counted = operation > 0 ? Count(operation) : "-";
    return floor < 0 ? counted : counted + "/" + Count(floor);
}

}  // namespace

bool TableReporter::ReadInstructions(const std::string& file) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind('#', 0) == 0) {
            // Strips the leading '#' characters and spaces, so "# note" is stored as "note".
            m_notes.push_back(line.substr(line.find_first_not_of("# ")));
            continue;
        }
        std::istringstream fields(line);
        std::string operation, counted, floor;
        // Lines with fewer than three fields are skipped; a repeated operation keeps its last
        // line.
        if (!(fields >> operation >> counted >> floor)) continue;
        m_instructions[operation] = {std::stod(counted), floor == "-" ? -1 : std::stod(floor)};
    }
    // A file that cannot be opened never reaches eof, so it yields false, like a read error.
    return !in.bad() && in.eof();
}

bool TableReporter::ReportContext(const Context&) {
    return true;
}

void TableReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Aggregate runs (mean, median and the like) are dropped; only raw iterations fill rows.
        if (run.run_type != Run::RT_Iteration) continue;
        const std::string operation = run.run_name.function_name;
        // A name seen again keeps its first position, but its row takes the later run's values.
        if (m_rows.find(operation) == m_rows.end()) m_order.push_back(operation);
        Row& row = m_rows[operation];
        row.failed = run.error_occurred;
        // A failed run keeps whatever counters an earlier run of the same name left; Find and
        // PrintTable treat the row as failed anyway.
        if (row.failed) {
            fprintf(stderr, "%s failed: %s\n", operation.c_str(), run.error_message.c_str());
            continue;
        }
        row.timeUs = CounterOf(run, "time_us");
        row.floorUs = CounterOf(run, "floor_us");
        row.allocs = CounterOf(run, "allocs");
        row.spreadPercent = CounterOf(run, "spread_pct");
        row.calls = CounterOf(run, "calls");
        row.syncs = CounterOf(run, "syncs");
        row.floorCalls = CounterOf(run, "floor_calls");
        row.residentBeforeMib = CounterOf(run, "resident_before_mib");
        row.residentAfterMib = CounterOf(run, "resident_after_mib");
    }
}

std::string TableReporter::InstructionsOf(const std::string& operation) const {
    const auto found = m_instructions.find(operation);
    if (found == m_instructions.end()) return "-";
    return Pair(found->second.operation, found->second.floor);
}

const TableReporter::Row* TableReporter::Find(const std::string& operation) const {
    const auto found = m_rows.find(operation);
    return found != m_rows.end() && !found->second.failed ? &found->second : nullptr;
}

void TableReporter::PrintTable(std::ostream& out) const {
    // With no rows, not even the header is written.
    if (m_rows.empty()) return;
    const char* const format = "%-26s %10s %10s %6s %7s %5s %13s %7s %7s\n";
    char line[200];
    snprintf(line, sizeof line, format, "operation", "time_us", "floor_us", "ratio", "calls",
             "syncs", "instr", "allocs", "spread");
    out << line;
    for (const std::string& operation : m_order) {
        const Row& row = m_rows.at(operation);
        // Rows that measured memory are left out of the table and printed after the notes.
        if (!row.failed && row.residentAfterMib >= 0) continue;
        // The floor must be positive, so the ratio never divides by zero.
        const bool hasFloor = !row.failed && row.floorUs > 0;
        const bool measured = !row.failed && row.timeUs >= 0;
        // The c_str pointers come from temporaries that live until the end of this call, so
        // snprintf reads valid text.
        snprintf(
            line, sizeof line, format, operation.c_str(),
            measured ? Fixed(row.timeUs).c_str() : "failed",
            hasFloor ? Fixed(row.floorUs).c_str() : "-",
            hasFloor ? Fixed(row.timeUs / row.floorUs).c_str() : "-",
            measured ? Pair(row.calls, row.floorCalls).c_str() : "-",
            measured && row.syncs >= 0 ? Count(row.syncs).c_str() : "-",
            measured ? InstructionsOf(operation).c_str() : "-",
            measured && row.allocs >= 0 ? Fixed(row.allocs, "%.1f").c_str() : "-",
            measured && row.spreadPercent >= 0 ? Fixed(row.spreadPercent, "%.0f%%").c_str() : "-");
        out << line;
    }
    if (m_instructions.empty() && m_notes.empty())
        out << "instr: not counted (bench/run counts them under valgrind's callgrind)\n";
    for (const std::string& note : m_notes) out << note << '\n';
    for (const std::string& operation : m_order) {
        const Row& row = m_rows.at(operation);
        if (row.failed || row.residentAfterMib < 0) continue;
        snprintf(line, sizeof line, "%s: resident %.1f MiB before, %.1f MiB after\n",
                 operation.c_str(), row.residentBeforeMib, row.residentAfterMib);
        out << line;
    }
}

}  // namespace lrepbench
