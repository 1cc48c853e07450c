// Runs every benchmark in a scratch registry and prints the table of
// TableReporter.h. Google Benchmark's flags apply (--benchmark_filter=...,
// --benchmark_out=results.json for the full figures). --plot-data=FILE adds
// sections of 100,000 values and the SQLite rows of every size, and writes the
// figures of the growth plot to FILE (bench/growth.gp draws it). --instructions=FILE
// fills the instr column from what bench/instructions printed into FILE.

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "BenchSupport.h"
#include "TableReporter.h"

namespace {

// Takes "<option>FILE" out of the arguments; the file's name, or empty.
std::string TakeFileOption(const char* option, int* argc, char** argv) {
    const size_t length = std::strlen(option);
    std::string file;
    int kept = 0;
    for (int i = 0; i < *argc; ++i) {
        if (std::strncmp(argv[i], option, length) == 0)
            file = argv[i] + length;
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    return file;
}

// One line a section size: the size, then time_us of the job context's read, its
// floor and SQLite's (WAL) read, then the same for the write; "nan" where a row
// did not run.
void WritePlotData(const lrepbench::TableReporter& table, const std::string& file) {
    std::ofstream out(file);
    out << "# values read floor sqlite_wal write floor sqlite_wal (microseconds)\n";
    auto time = [&](const std::string& operation, bool floor) {
        const lrepbench::TableReporter::Row* row = table.Find(operation);
        if (row == nullptr) return std::string("nan");
        return std::to_string(floor ? row->floorUs : row->timeUs);
    };
    for (int count : lrepbench::World::Get().GrowthSizes()) {
        const std::string n = std::to_string(count);
        out << n << ' ' << time("read-" + n, false) << ' ' << time("read-" + n, true) << ' '
            << time("sqlite-wal-read-" + n, false) << ' ' << time("write-" + n, false) << ' '
            << time("write-" + n, true) << ' ' << time("sqlite-wal-write-" + n, false) << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--first-write") == 0)
        return lrepbench::FirstWriteChild(argv[2], argv[3]);
    const std::string plotData = TakeFileOption("--plot-data=", &argc, argv);
    const std::string instructions = TakeFileOption("--instructions=", &argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    lrepbench::TableReporter table;
    if (!instructions.empty() && !table.ReadInstructions(instructions)) {
        std::cerr << "lrep_bench: cannot read " << instructions << '\n';
        return 1;
    }
    lrepbench::World::Setup(!plotData.empty());
    lrepbench::RegisterJobRows(lrepbench::World::Get());
    lrepbench::RegisterSqliteRows(lrepbench::World::Get(), !plotData.empty());
    benchmark::RunSpecifiedBenchmarks(&table);
    table.PrintTable(std::cout);
    if (!plotData.empty()) WritePlotData(table, plotData);
    lrepbench::World::Teardown();
    benchmark::Shutdown();
    return 0;
}
