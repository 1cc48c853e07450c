#pragma once

// Collects the benchmarks' results and prints them as one table:
//   operation time_us floor_us ratio allocs
// one line per operation in a fixed order, with "-" for the floor and the ratio
// of an operation that has none, and "failed" for one that did not run through.
// allocs is the heap allocations of one run of the operation. The SQLite rows are
// set against the job context's own "read" or "write": their floor_us column holds
// that row's time, so a ratio below 1 means SQLite is faster. Rows that measure
// resident memory follow the table, one line each.

#include <benchmark/benchmark.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace lrepbench {

class TableReporter : public benchmark::BenchmarkReporter {
  public:
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;

    void PrintTable(std::ostream& out) const;

  private:
    struct Row {
        bool failed = false;
        double timeUs = 0;
        double floorUs = -1;
        double allocs = -1;
        // Resident memory before and after, for the rows that measure it.
        double residentBeforeMib = -1;
        double residentAfterMib = -1;
    };
    // The row's own floor, or for a peer the time of the row it is set against.
    double FloorOf(const std::string& operation, const Row& row) const;
    std::map<std::string, Row> m_rows;
};

}  // namespace lrepbench
