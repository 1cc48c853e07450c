// Runs every benchmark in a scratch registry and prints the table of
// TableReporter.h. Google Benchmark's flags apply (--benchmark_filter=...,
// --benchmark_out=results.json for the full figures).

#include <benchmark/benchmark.h>

#include <iostream>

#include "BenchSupport.h"
#include "TableReporter.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    lrepbench::World::Setup();
    lrepbench::TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    lrepbench::World::Teardown();
    table.PrintTable(std::cout);
    benchmark::Shutdown();
    return 0;
}
