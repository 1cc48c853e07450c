// The job context's operations as the agent calls them, each beside the raw
// system calls it cannot do without, where there is such a floor.

#include <lreputils/LREPUtils.h>

#include <string>

#include "BenchSupport.h"

namespace lrepbench {
namespace {

// A per-job integer read beside: section check, open, read, close.
void ReadInSection(benchmark::State& state, LREPUtils& job) {
    const SectionPaths paths = World::Get().PathsOf(job);
    std::string buffer(SectionBytes(paths).size() + 4096, '\0');
    BesideFloor(
        state,
        [&] {
            int forceFull = 0;
            return !job.GetForceFullSetting(forceFull).IsError() && forceFull == 1;
        },
        [&] { return ReadFloor(paths, buffer); });
}

// A per-job integer write beside: section check and durable replace of the same
// bytes. The value written is the one the section holds, so both leave it as it is.
void WriteInSection(benchmark::State& state, LREPUtils& job) {
    const SectionPaths paths = World::Get().PathsOf(job);
    const std::string content = SectionBytes(paths);
    BesideFloor(
        state, [&] { return !job.SetForceFullSettingInReg(1).IsError(); },
        [&] { return WriteFloor(paths, content); });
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
    Alone(state, [&] {
        unsigned int size = 0;
        return job.GetLREPBlockSize(size).IsError() && size == 65536;
    });
}

void DbPath(benchmark::State& state) {
    LREPUtils& job = World::Get().Job();
    Alone(state, [&] {
        std::string path;
        return !job.GenerateLREPDBFilePath(path).IsError() && !path.empty();
    });
}

// One object a request; the constructor reads the job id from the job's section.
void ParseRequest(benchmark::State& state) {
    Alone(state, [] {
        LREPUtils job(World::BackupRequest());
        return job.m_ullJobId == 4711;
    });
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
BENCHMARK(BlockSizeDefault)->Name("block-size-default")->UseRealTime()->MinTime(kQuickSeconds);
BENCHMARK(DbPath)->Name("db-path")->UseRealTime()->MinTime(kQuickSeconds);
BENCHMARK(ParseRequest)->Name("parse-request")->UseRealTime()->MinTime(kQuickSeconds);
BENCHMARK(ParseLun)->Name("parse-lun")->UseRealTime()->MinTime(kQuickSeconds);
BENCHMARK(ReadGrowth)
    ->Name("read")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->MinTime(kQuickSeconds);
BENCHMARK(WriteGrowth)
    ->Name("write")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseManualTime()
    ->MinTime(kDurableSeconds);

}  // namespace
}  // namespace lrepbench
