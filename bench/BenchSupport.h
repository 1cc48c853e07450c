#pragma once

// The scratch registry the benchmarks run in, the raw system-call floors they are
// measured against, and the timing of an operation beside its floor.

#include <benchmark/benchmark.h>
#include <hxos/System.h>
#include <lreputils/LREPUtils.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AllocationCounter.h"
#include "ScratchRegistry.h"

namespace lrepbench {

// Where a job's section lives on disk.
struct SectionPaths {
    std::string root;       // the registry root, ending in "/"
    std::string directory;  // what the job-section check tests and creates
    std::string file;       // <directory>.properties
    std::string parent;     // the directory that holds the file
};

// Where "bFORCEFULL" stands in a section of many values: in the middle, or first in
// the file, the worst case of a search that goes from the end.
enum class Place { kMiddle, kStart };

// A fresh registry root in /tmp (the disk that the registry would live on), a
// second one in /dev/shm (a memory file system, where syncs cost next to nothing),
// the log at level 1 into a file, and the jobs and sections every benchmark uses.
// Built once, before the benchmarks run; removed by Teardown().
class World {
  public:
    static World& Get();
    // plotSizes: sections of 100,000 values too, for the growth plot.
    static void Setup(bool plotSizes);
    static void Teardown();

    const std::string& Scratch() const { return m_registry.Scratch(); }
    const std::string& LogFile() const { return m_registry.LogFile(); }
    SectionPaths PathsOf(LREPUtils& job) const;
    // The section file of a key as the registry resolves it under the current root.
    std::string SectionFileOf(const std::string& key) const;

    // A job whose section holds the values of a set-up job plus nLREPBlockSize.
    LREPUtils& Job() { return m_job; }
    // A job no level of which holds nLREPBlockSize.
    LREPUtils& UnconfiguredJob() { return m_unconfigured; }
    // A job whose section holds this many values (one of GrowthSizes()), no name
    // twice, with "bFORCEFULL" at the place, under both roots.
    LREPUtils& JobWithValues(int count, Place place = Place::kMiddle);
    // 10 to 10,000 values, and 100,000 with the plot's sizes.
    const std::vector<int>& GrowthSizes() const { return m_sizes; }

    // The requests the parsing benchmarks construct from; their jobs have run
    // before, so their sections hold a job id.
    static const char* BackupRequest();
    static const char* LunPath();

  private:
    friend class MemoryRoot;
    explicit World(bool plotSizes);
    void Fill(LREPUtils& job, int values, Place place) const;

    lreptest::ScratchRegistry m_memory;
    lreptest::ScratchRegistry m_registry;
    LREPUtils m_job;
    LREPUtils m_unconfigured;
    std::vector<int> m_sizes;
    std::map<std::pair<int, Place>, std::unique_ptr<LREPUtils>> m_withValues;
};

// While it lives, the registry root is the one in /dev/shm.
class MemoryRoot {
  public:
    MemoryRoot();
    ~MemoryRoot();
    MemoryRoot(const MemoryRoot&) = delete;
    MemoryRoot& operator=(const MemoryRoot&) = delete;
};

// While it lives, the stand-in answers as on a kernel without openat2 (through its
// system-call seam), so that the registry walks its paths.
class WithoutOpenat2 {
  public:
    WithoutOpenat2();
    ~WithoutOpenat2();
    WithoutOpenat2(const WithoutOpenat2&) = delete;
    WithoutOpenat2& operator=(const WithoutOpenat2&) = delete;

  private:
    struct Scope;
    std::unique_ptr<Scope> m_scope;
};

// The section file as it stands.
std::string SectionBytes(const SectionPaths& paths);

// How a floor opens a path below the registry root, as the stand-in must: one
// openat2(RESOLVE_NO_SYMLINKS), or, where the kernel has none, a walk from the
// root with O_NOFOLLOW at each component.
enum class Resolution { kOpenat2, kWalk };

// The walk from the root to a section's directory where there is no openat2,
// its names split beforehand.
class ParentWalk {
  public:
    explicit ParentWalk(const SectionPaths& paths);
    // The directory's O_PATH descriptor, or -1.
    int Open() const;

  private:
    std::string m_first;  // the root and the first name below it
    std::vector<std::string> m_names;
};

// The system calls that a per-job read cannot do without, made raw on the same
// file; see BenchSupport.cpp for each one and why.
class ReadFloor {
  public:
    ReadFloor(const SectionPaths& paths, Resolution resolution);
    bool operator()();
    // The job-section check alone, the first step of every per-job call.
    bool SectionCheck();

  private:
    bool ReadSection();

    SectionPaths m_paths;
    std::unique_ptr<ParentWalk> m_walk;  // null: openat2
    std::string m_buffer;
};

// Debug log lines as long as the ones an operation writes, each appended to the
// log file with one write(), as the log writes a line.
class LogLines {
  public:
    explicit LogLines(std::vector<std::string> lines);
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    bool Write() const;

  private:
    std::vector<std::string> m_lines;
    int m_log;
};

// A per-job read with the log at level 9: the read's calls and the write of each of
// the two lines it logs.
class LoggedReadFloor {
  public:
    explicit LoggedReadFloor(LREPUtils& job);
    bool operator()() { return m_read() && m_lines.Write(); }

  private:
    ReadFloor m_read;
    LogLines m_lines;
};

// The system calls of GetLREPBlockSize when no level holds the value: a per-job
// read of the (empty) job section, the level-0 line that its miss writes, and an
// open of each upper level's section, missing here.
class BlockSizeFloor {
  public:
    explicit BlockSizeFloor(LREPUtils& job);
    bool operator()();

  private:
    ReadFloor m_jobRead;
    std::vector<std::string> m_upperSections;
    LogLines m_line;
    std::string m_buffer;
};

// The system calls of a per-job durable write that keeps the section's bytes.
class WriteFloor {
  public:
    explicit WriteFloor(const SectionPaths& paths);
    bool operator()();

  private:
    ReadFloor m_sectionCheck;
    SectionPaths m_paths;
    std::string m_lock;       // the lock file's name in the section's directory
    std::string m_temporary;  // the temporary's
    std::string m_content;
    std::string m_buffer;
};

// System calls per run of an operation, and the flushes (fsync) among them; -1
// where not counted.
struct CallCounts {
    double calls = -1;
    double syncs = -1;
};

// The raw system calls that the floors have made so far, and their flushes.
unsigned long long FloorCalls();
unsigned long long FloorSyncs();

// While it lives, counts the calls that the stand-in makes through its system-call
// seam: each is one system call, but for the clock (read from the vDSO) and an
// open that the seam answers from memory (openat2's ENOSYS, once the kernel gave
// it).
class SeamCounter : public hxos::SystemWrapper {
  public:
    SeamCounter();
    CallCounts PerRun(int runs) const;

    CKoError Open(int dir, const char* path, int flags, mode_t mode, hxos::Resolve resolve,
                  int* fd) override;
    CKoError Read(int fd, void* buffer, size_t size, size_t* got) override;
    CKoError Write(int fd, const void* data, size_t size) override;
    CKoError Sync(int fd) override;
    CKoError Rename(int fromDir, const char* from, int toDir, const char* to) override;
    CKoError Unlink(int dir, const char* path) override;
    CKoError MakeDirectory(int dir, const char* path, mode_t mode) override;
    CKoError Lock(int fd) override;
    CKoError Stat(int dir, const char* path, int flags, struct stat* st) override;
    CKoError ChangeMode(int fd, mode_t mode) override;
    CKoError Close(int fd) override;

  private:
    unsigned long long m_calls = 0;
    unsigned long long m_syncs = 0;
    hxos::ScopedSystem m_scope;
};

// Whether this process runs under valgrind (bench/instructions runs it under
// callgrind): each row then takes one sample, and its instructions are counted.
bool UnderValgrind();

// The row whose benchmark runs now, which labels its instruction counts.
void SetCurrentRow(const std::string& name);

// Registers a row of the table that calls function(state, args...), timed by
// hand, with this many samples (one under valgrind, where its times mean nothing).
template <typename Function, typename... Args>
benchmark::internal::Benchmark* RegisterRow(const std::string& name, int samples, Function function,
                                            Args... args) {
    return benchmark::RegisterBenchmark(name.c_str(),
                                        [=](benchmark::State& state) {
                                            SetCurrentRow(name);
                                            function(state, args...);
                                        })
        ->UseManualTime()
        ->Iterations(UnderValgrind() ? 1 : samples);
}

// Runs of each operation and floor that are counted (apart from the timed ones).
constexpr int kCountedRuns = 20;

template <typename Operation>
CallCounts CountSeamCalls(Operation& operation) {
    SeamCounter counter;
    for (int i = 0; i < kCountedRuns; ++i) operation();
    return counter.PerRun(kCountedRuns);
}

// A floor's raw calls, and those of a floor that is the job context itself (the
// read at level 1 beside the read at level 9, SQLite's peer).
template <typename Floor>
CallCounts CountFloorCalls(Floor& floor) {
    const unsigned long long calls = FloorCalls();
    const unsigned long long syncs = FloorSyncs();
    const CallCounts seam = CountSeamCalls(floor);
    return {seam.calls + static_cast<double>(FloorCalls() - calls) / kCountedRuns,
            seam.syncs + static_cast<double>(FloorSyncs() - syncs) / kCountedRuns};
}

// Under callgrind, counts the user-space instructions of kCountedRuns runs into a
// profile of their own, labelled "<row> <role> <runs>", which bench/instructions
// reads; elsewhere does nothing.
void DumpInstructionCount(const char* role, const std::function<void()>& runs);

template <typename Operation>
void CountInstructions(const char* role, Operation& operation) {
    DumpInstructionCount(role, [&operation] {
        for (int i = 0; i < kCountedRuns; ++i) operation();
    });
}

// What a row counts besides its time: calls per run of the operation and of its
// floor (-1 where it has none).
struct Counted {
    CallCounts operation;
    CallCounts floor;
};

// One sample per run of an operation, in microseconds.
class Samples {
  public:
    explicit Samples(size_t expected) { m_us.reserve(expected); }
    void Add(double seconds) { m_us.push_back(seconds * 1e6); }
    double Median() const { return Quantile(0.5); }
    // The interquartile range over the median, in per cent.
    double SpreadPercent() const;

  private:
    double Quantile(double q) const;
    std::vector<double> m_us;
};

// Runs the operation and adds the heap allocations it made to *allocations.
template <typename Operation>
bool CountAllocations(Operation& operation, double* allocations) {
    const unsigned long long before = AllocationCount();
    const bool ok = operation();
    *allocations += static_cast<double>(AllocationCount() - before);
    return ok;
}

// The counters the table prints: the median of the operation's samples
// ("time_us") and of its floor's ("floor_us", where it has one), the spread of the
// operation's samples, its heap allocations per run, and what `counted` holds.
void Report(benchmark::State& state, const Samples& operation, const Samples* floor,
            double allocations, const Counted& counted);

// Times the operation and its floor in turn, one run of each at a time (which goes
// first alternates), so that both meet the same load. Register with
// RegisterRow(): every iteration is one sample of each.
template <typename Operation, typename Floor>
void BesideFloor(benchmark::State& state, Operation operation, Floor floor) {
    using Clock = std::chrono::steady_clock;
    const size_t expected = static_cast<size_t>(state.max_iterations);
    Samples operationSamples(expected), floorSamples(expected);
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
            return;
        }
        const double first = std::chrono::duration<double>(middle - start).count();
        const double second = std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(operationFirst ? first : second);
        operationSamples.Add(operationFirst ? first : second);
        floorSamples.Add(operationFirst ? second : first);
        operationFirst = !operationFirst;
    }
    Counted counted;
    counted.operation = CountSeamCalls(operation);
    counted.floor = CountFloorCalls(floor);
    CountInstructions("operation", operation);
    CountInstructions("floor", floor);
    Report(state, operationSamples, &floorSamples, allocations, counted);
}

// Times an operation that has no floor; a failure stops the benchmark.
template <typename Operation>
void Alone(benchmark::State& state, Operation operation) {
    using Clock = std::chrono::steady_clock;
    Samples samples(static_cast<size_t>(state.max_iterations));
    double allocations = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const bool ok = CountAllocations(operation, &allocations);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) {
            state.SkipWithError("the operation failed");
            return;
        }
        state.SetIterationTime(seconds);
        samples.Add(seconds);
    }
    Counted counted;
    counted.operation = CountSeamCalls(operation);
    CountInstructions("operation", operation);
    Report(state, samples, nullptr, allocations, counted);
}

// Samples per row: at least 300 everywhere; more where a run takes microseconds.
constexpr int kSamples = 300;
constexpr int kQuickSamples = 2000;
// Each a new process, whose first write flushes every directory on the way.
constexpr int kFirstWriteSamples = 30;

}  // namespace lrepbench

namespace lrepbench {

// The job context's own per-job read and write of "bFORCEFULL" (which holds 1, and
// is written as 1), as the agent calls them.
inline bool ReadForceFull(LREPUtils& job) {
    int forceFull = 0;
    return !job.GetForceFullSetting(forceFull).IsError() && forceFull == 1;
}
inline bool WriteForceFull(LREPUtils& job) {
    return !job.SetForceFullSettingInReg(1).IsError();
}

// A fresh process's first durable write: this program run again with
// "--first-write <root> <log>" (FirstWriteChild), which makes the job context's
// write of the `write` row once, counted through the seam, and prints its time in
// microseconds, its calls and its flushes. False when it failed.
struct FirstWriteSample {
    double us = 0;
    CallCounts counts;
};
bool RunFirstWrite(FirstWriteSample* sample);
// The child's side; its exit status.
int FirstWriteChild(const char* root, const char* log);

// The rows of each benchmark source, registered in the order of the table.
void RegisterJobRows(World& world);
void RegisterSqliteRows(World& world, bool plotSizes);

}  // namespace lrepbench
