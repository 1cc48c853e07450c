#pragma once

// The scratch registry the benchmarks run in, the raw system-call floors they are
// measured against, and the timing of an operation beside its floor.

#include <benchmark/benchmark.h>
#include <lreputils/LREPUtils.h>

#include <chrono>
#include <string>

#include "AllocationCounter.h"
#include "ScratchRegistry.h"

namespace lrepbench {

// Where a job's section lives on disk.
struct SectionPaths {
    std::string directory;  // what the job-section check tests and creates
    std::string file;       // <directory>.properties
    std::string parent;     // the directory that holds the file
};

// A fresh registry root in /tmp (the disk that the registry would live on), a
// second one in /dev/shm (a memory file system, where syncs cost next to nothing),
// the log at level 1 into a file, and the jobs and sections every benchmark uses.
// Built once, before the benchmarks run; removed by Teardown().
class World {
  public:
    static World& Get();
    static void Setup();
    static void Teardown();

    const std::string& Scratch() const { return m_registry.Scratch(); }
    SectionPaths PathsOf(LREPUtils& job) const;

    // A job whose section holds the values of a set-up job plus nLREPBlockSize.
    LREPUtils& Job() { return m_job; }
    // A job no level of which holds nLREPBlockSize.
    LREPUtils& UnconfiguredJob() { return m_unconfigured; }
    // A job whose section holds this many values (10, 100, 1000 or 10000), under
    // both roots. The value the benchmarks read and write, "bFORCEFULL", stands in
    // the middle of the section.
    LREPUtils& JobWithValues(int count);

    // The requests the parsing benchmarks construct from; their jobs have run
    // before, so their sections hold a job id.
    static const char* BackupRequest();
    static const char* LunPath();

  private:
    friend class MemoryRoot;
    World();
    void Fill(LREPUtils& job, int values) const;

    lreptest::ScratchRegistry m_memory;
    lreptest::ScratchRegistry m_registry;
    LREPUtils m_job;
    LREPUtils m_unconfigured;
    LREPUtils m_with10;
    LREPUtils m_with100;
    LREPUtils m_with1000;
    LREPUtils m_with10000;
};

// While it lives, the registry root is the one in /dev/shm.
class MemoryRoot {
  public:
    MemoryRoot();
    ~MemoryRoot();
    MemoryRoot(const MemoryRoot&) = delete;
    MemoryRoot& operator=(const MemoryRoot&) = delete;
};

// The section file as it stands.
std::string SectionBytes(const SectionPaths& paths);

// The system calls of a per-job read, made raw: the section check (stat of the
// directory, open with O_CREAT and close of the file), then open, one read and
// close. The buffer must be larger than the file.
bool ReadFloor(const SectionPaths& paths, std::string& buffer);

// The system calls of a per-job write, made raw: the section check, the lock (open
// and flock the lock file), the read of the old section (open, read, close), then
// the durable replace of the section by the same bytes (open a temporary, write,
// fsync, close, rename over the section, open, fsync and close its directory) and
// the release of the lock. The buffer must be larger than the file.
bool WriteFloor(const SectionPaths& paths, const std::string& content, std::string& buffer);

// Runs the operation and adds the heap allocations it made to *allocations.
template <typename Operation>
bool CountAllocations(Operation& operation, double* allocations) {
    const unsigned long long before = AllocationCount();
    const bool ok = operation();
    *allocations += static_cast<double>(AllocationCount() - before);
    return ok;
}

// The counter "allocs": heap allocations per run of the operation.
inline void ReportAllocations(benchmark::State& state, double allocations) {
    state.counters["allocs"] = benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
}

// Times the operation beside its floor, alternating which goes first. The
// operation's time is the benchmark's time; the floor's mean is the counter
// "floor_us". Register with UseManualTime().
template <typename Operation, typename Floor>
void BesideFloor(benchmark::State& state, Operation operation, Floor floor) {
    using Clock = std::chrono::steady_clock;
    double floorSeconds = 0;
    double allocations = 0;
    bool operationFirst = true;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool firstOk = operationFirst ? CountAllocations(operation, &allocations) : floor();
        const Clock::time_point middle = Clock::now();
        const bool secondOk = operationFirst ? floor() : CountAllocations(operation, &allocations);
        const Clock::time_point end = Clock::now();
        if (!firstOk || !secondOk) {
            state.SkipWithError("the operation or its floor failed");
            break;
        }
        const double first = std::chrono::duration<double>(middle - start).count();
        const double second = std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(operationFirst ? first : second);
        floorSeconds += operationFirst ? second : first;
        operationFirst = !operationFirst;
    }
    state.counters["floor_us"] =
        benchmark::Counter(floorSeconds * 1e6, benchmark::Counter::kAvgIterations);
    ReportAllocations(state, allocations);
}

// Times an operation that has no floor; a failure stops the benchmark.
template <typename Operation>
void Alone(benchmark::State& state, Operation operation) {
    double allocations = 0;
    for (auto _ : state) {
        if (!CountAllocations(operation, &allocations)) {
            state.SkipWithError("the operation failed");
            break;
        }
    }
    ReportAllocations(state, allocations);
}

}  // namespace lrepbench
