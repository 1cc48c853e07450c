// The job context's operations as the agent calls them, each beside the raw
// system calls it cannot do without, where there is such a floor.

#include <lreputils/LREPUtils.h>

#include <string>

#include "BenchSupport.h"

namespace lrepbench {
namespace {

// Room for any section the benchmarks read.
std::string FloorBuffer(const SectionPaths& paths) {
    return std::string(SectionBytes(paths).size() + 4096, '\0');
}

// A per-job integer read beside: section check, open, read, close.
void ReadInSection(benchmark::State& state, LREPUtils& job) {
    const SectionPaths paths = World::Get().PathsOf(job);
    std::string buffer = FloorBuffer(paths);
    BesideFloor(
        state,
        [&] {
            int forceFull = 0;
            return !job.GetForceFullSetting(forceFull).IsError() && forceFull == 1;
        },
        [&] { return ReadFloor(paths, buffer); });
}

// A per-job integer write beside the whole of what a durable write must do. The
// value written is the one the section holds, so both leave it as it is.
void WriteInSection(benchmark::State& state, LREPUtils& job) {
    const SectionPaths paths = World::Get().PathsOf(job);
    const std::string content = SectionBytes(paths);
    std::string buffer = FloorBuffer(paths);
    BesideFloor(
        state, [&] { return !job.SetForceFullSettingInReg(1).IsError(); },
        [&] { return WriteFloor(paths, content, buffer); });
}

void Read(benchmark::State& state) {
    ReadInSection(state, World::Get().Job());
}

void Write(benchmark::State& state) {
    WriteInSection(state, World::Get().Job());
}

void ReadGrowth(benchmark::State& state) {
    ReadInSection(state, World::Get().JobWithValues(static_cast<int>(state.range(0))));
}

void WriteGrowth(benchmark::State& state) {
    WriteInSection(state, World::Get().JobWithValues(static_cast<int>(state.range(0))));
}

// The same write where syncs are nearly free, so that its own CPU shows.
void WriteCpu(benchmark::State& state) {
    MemoryRoot memory;
    WriteInSection(state, World::Get().JobWithValues(static_cast<int>(state.range(0))));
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

// All four levels miss: the default, with an error value that names each level;
// beside four per-job read floors on the job's section. The operation itself makes
// fewer calls (one per-job read, then one open of each upper level's section, all
// missing here), so this floor is the wider one of the two.
void BlockSizeDefault(benchmark::State& state) {
    LREPUtils& job = World::Get().UnconfiguredJob();
    const SectionPaths paths = World::Get().PathsOf(job);
    std::string buffer = FloorBuffer(paths);
    BesideFloor(
        state,
        [&] {
            unsigned int size = 0;
            return job.GetLREPBlockSize(size).IsError() && size == 65536;
        },
        [&] {
            bool ok = true;
            for (int level = 0; level < 4; ++level) ok = ReadFloor(paths, buffer) && ok;
            return ok;
        });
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
    const SectionPaths paths = World::Get().PathsOf(parsed);
    std::string buffer = FloorBuffer(paths);
    BesideFloor(
        state,
        [] {
            LREPUtils job(World::BackupRequest());
            return job.m_ullJobId == 4711;
        },
        [&] { return ReadFloor(paths, buffer); });
}

void ParseLun(benchmark::State& state) {
    Alone(state, [] {
        LREPUtils job(std::string(World::LunPath()), true);
        return job.m_ullJobId == 4711;
    });
}

// Operations that fsync take milliseconds each: give them time for enough samples.
constexpr double kDurableSeconds = 1.5;
constexpr double kQuickSeconds = 0.5;

BENCHMARK(Read)->Name("read")->UseManualTime()->MinTime(kQuickSeconds);
BENCHMARK(Write)->Name("write")->UseManualTime()->MinTime(kDurableSeconds);
BENCHMARK(Setup)->Name("setup")->UseRealTime()->MinTime(kDurableSeconds);
BENCHMARK(BlockSizeVolume)->Name("block-size-volume")->UseRealTime()->MinTime(kQuickSeconds);
BENCHMARK(BlockSizeDefault)->Name("block-size-default")->UseManualTime()->MinTime(kQuickSeconds);
BENCHMARK(DbPath)->Name("db-path")->UseRealTime()->MinTime(kQuickSeconds);
BENCHMARK(ParseRequest)->Name("parse-request")->UseManualTime()->MinTime(kQuickSeconds);
BENCHMARK(ParseLun)->Name("parse-lun")->UseRealTime()->MinTime(kQuickSeconds);
BENCHMARK(ReadGrowth)
    ->Name("read")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->MinTime(kQuickSeconds);
BENCHMARK(WriteGrowth)
    ->Name("write")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->MinTime(kDurableSeconds);
BENCHMARK(WriteCpu)
    ->Name("write-cpu")
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->MinTime(kQuickSeconds);

}  // namespace
}  // namespace lrepbench
