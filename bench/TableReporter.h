#pragma once

// Collects the benchmarks' results and prints them as one table:
//   operation time_us floor_us ratio
// one line per operation in a fixed order, with "-" for the floor and the ratio
// of an operation that has none, and "failed" for one that did not run through.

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
    };
    std::map<std::string, Row> m_rows;
};

}  // namespace lrepbench
