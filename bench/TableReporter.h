#pragma once

// Collects the benchmarks' results and prints them as one table:
//   operation time_us floor_us ratio calls syncs instr allocs spread
// one line per operation in the order they ran, with "-" for the floor and the
// ratio of an operation that has none, and "failed" for one that did not run
// through. time_us and floor_us are the medians of the samples of the operation and
// of its floor, taken in turn; ratio is their quotient; calls the system calls of
// one run of the operation and of its floor ("20/18"), syncs the operation's
// flushes among them; instr the user-space instructions of one run of each, as
// bench/instructions counted them under callgrind ("-" where it did not, said why
// below the table); allocs
// the heap allocations of one run of the operation; spread the interquartile range
// of the operation's samples over their median. The SQLite rows' floor_us holds the job context's
// own time for the same section, so a ratio below 1 means SQLite is faster. Rows that measure
// resident memory follow the table, one line each.

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace lrepbench {

class TableReporter : public benchmark::BenchmarkReporter {
  public:
    struct Row {
        bool failed = false;
        double timeUs = 0;
        double floorUs = -1;
        double allocs = -1;
        double spreadPercent = -1;
        double calls = -1;
        double syncs = -1;
        double floorCalls = -1;
        // Resident memory before and after, for the rows that measure it.
        double residentBeforeMib = -1;
        double residentAfterMib = -1;
    };

    // The instruction counts that bench/instructions printed: a line
    // "<operation> <instr> <floor_instr>" a row ("-" for a floor it has not), and
    // notes, each after a "#", printed below the table. False if unreadable.
    bool ReadInstructions(const std::string& file);

    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;

    void PrintTable(std::ostream& out) const;
    // The row of an operation that ran through, or null.
    const Row* Find(const std::string& operation) const;

  private:
    // "operation/floor" instructions per run, or "-".
    std::string InstructionsOf(const std::string& operation) const;

    struct Instructions {
        double operation = -1;
        double floor = -1;
    };

    std::map<std::string, Instructions> m_instructions;
    std::vector<std::string> m_notes;
    std::vector<std::string> m_order;
    std::map<std::string, Row> m_rows;
};

}  // namespace lrepbench
