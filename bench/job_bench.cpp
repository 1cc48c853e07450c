// The job context's operations as the agent calls them, each beside the raw
// system calls it cannot do without (see BenchSupport.cpp), where there is such a
// floor.

#include <lreputils/HXPlatformSettings.h>
#include <lreputils/LREPUtils.h>

#include <memory>
#include <string>

#include "BenchSupport.h"

namespace lrepbench {
namespace {

// A per-job integer read beside its floor, by either resolution of the paths.
void ReadRow(benchmark::State& state, LREPUtils* job, Resolution resolution) {
    ReadFloor floor(World::Get().PathsOf(*job), resolution);
    std::unique_ptr<WithoutOpenat2> oldKernel;
    if (resolution == Resolution::kWalk) oldKernel = std::make_unique<WithoutOpenat2>();
    BesideFloor(
        state, [job] { return ReadForceFull(*job); }, [&floor] { return floor(); });
}

// The same read with the log at level 9 into its file, beside the read's floor and
// the write of each of the two lines that the read logs there.
void ReadAtLevel9(benchmark::State& state, LREPUtils* job) {
    LoggedReadFloor floor(*job);
    HXPlatformSettings::setLogLevel(9);
    BesideFloor(
        state, [job] { return ReadForceFull(*job); }, [&floor] { return floor(); });
    HXPlatformSettings::setLogLevel(1);
}

// A per-job integer write beside the whole of what a durable write must do. The
// value written is the one the section holds, so both leave it as it is. With
// inMemory, on /dev/shm, where a sync costs next to nothing, so that the CPU shows.
void WriteRow(benchmark::State& state, LREPUtils* job, bool inMemory) {
    std::unique_ptr<MemoryRoot> memory;
    if (inMemory) memory = std::make_unique<MemoryRoot>();
    WriteFloor floor(World::Get().PathsOf(*job));
    BesideFloor(
        state, [job] { return WriteForceFull(*job); }, [&floor] { return floor(); });
}

// A fresh process's first durable write of the `write` row's section: a process
// knows of no directory it made durable, so it flushes every one on the way. Each
// sample is one process; its calls and flushes are counted in it.
void FirstWrite(benchmark::State& state) {
    Samples samples(static_cast<size_t>(state.max_iterations));
    CallCounts total{0, 0};
    for (auto _ : state) {
        FirstWriteSample sample;
        if (!RunFirstWrite(&sample)) {
            state.SkipWithError("the first write of a new process failed");
            return;
        }
        state.SetIterationTime(sample.us / 1e6);
        samples.Add(sample.us / 1e6);
        total.calls += sample.counts.calls;
        total.syncs += sample.counts.syncs;
    }
    const double runs = static_cast<double>(state.iterations());
    Counted counted;
    counted.operation = {total.calls / runs, total.syncs / runs};
    Report(state, samples, nullptr, 0, counted);
    state.counters.erase("allocs");  // made in the child, not counted
}

void Setup(benchmark::State& state) {
    LREPUtils& job = World::Get().Job();
    Alone(state, [&] { return !job.SetupRegistryForReplication().IsError(); });
}

void BlockSizeVolume(benchmark::State& state) {
    LREPUtils& job = World::Get().Job();
    Alone(state, [&] {
        unsigned int size = 0;
        return !job.GetLREPBlockSize(size).IsError() && size == 131072;
    });
}

// All four levels miss: the default, with an error value that names each level.
void BlockSizeDefault(benchmark::State& state) {
    LREPUtils& job = World::Get().UnconfiguredJob();
    BlockSizeFloor floor(job);
    BesideFloor(
        state,
        [&] {
            unsigned int size = 0;
            return job.GetLREPBlockSize(size).IsError() && size == 65536;
        },
        [&floor] { return floor(); });
}

void DbPath(benchmark::State& state) {
    LREPUtils& job = World::Get().Job();
    Alone(state, [&] {
        std::string path;
        return !job.GenerateLREPDBFilePath(path).IsError() && !path.empty();
    });
}

// One object a request; the constructor reads the job id from the job's section,
// beside one per-job read floor on that section.
void ParseRequest(benchmark::State& state) {
    LREPUtils parsed(World::BackupRequest());
    ReadFloor floor(World::Get().PathsOf(parsed), Resolution::kOpenat2);
    BesideFloor(
        state,
        [] {
            LREPUtils job(World::BackupRequest());
            return job.m_ullJobId == 4711;
        },
        [&floor] { return floor(); });
}

void ParseLun(benchmark::State& state) {
    Alone(state, [] {
        LREPUtils job(std::string(World::LunPath()), true);
        return job.m_ullJobId == 4711;
    });
}

// The read rows, each also as on a kernel without openat2.
void RegisterReads(World& world) {
    struct Row {
        std::string name;
        LREPUtils* job;
    };
    std::vector<Row> rows = {{"read", &world.Job()}};
    for (int count : world.GrowthSizes())
        rows.push_back({"read-" + std::to_string(count), &world.JobWithValues(count)});
    for (int count : {1000, 10000})
        rows.push_back(
            {"read-start-" + std::to_string(count), &world.JobWithValues(count, Place::kStart)});
    auto samples = [](const Row& row) {
        return row.name == "read-100000" ? kSamples : kQuickSamples;
    };
    for (const Row& row : rows)
        RegisterRow(row.name, samples(row), ReadRow, row.job, Resolution::kOpenat2);
    RegisterRow("read-log9", kQuickSamples, ReadAtLevel9, &world.Job());
    for (const Row& row : rows)
        RegisterRow(row.name + "-noopenat2", samples(row), ReadRow, row.job, Resolution::kWalk);
}

}  // namespace

void RegisterJobRows(World& world) {
    RegisterReads(world);
    RegisterRow("write", kSamples, WriteRow, &world.Job(), false);
    for (int count : world.GrowthSizes())
        RegisterRow("write-" + std::to_string(count), kSamples, WriteRow,
                    &world.JobWithValues(count), false);
    for (int count : {1000, 10000})
        RegisterRow("write-cpu-" + std::to_string(count), kSamples, WriteRow,
                    &world.JobWithValues(count), true);
    RegisterRow("write-cpu", kSamples, WriteRow, &world.Job(), true);
    RegisterRow("first-write", kFirstWriteSamples, FirstWrite);
    RegisterRow("setup", kSamples, Setup);
    RegisterRow("block-size-volume", kQuickSamples, BlockSizeVolume);
    RegisterRow("block-size-default", kQuickSamples, BlockSizeDefault);
    RegisterRow("db-path", kQuickSamples, DbPath);
    RegisterRow("parse-request", kQuickSamples, ParseRequest);
    RegisterRow("parse-lun", kQuickSamples, ParseLun);
}

}  // namespace lrepbench
