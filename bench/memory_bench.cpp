// What a thread keeps after it read one large section: the registry's read buffer,
// grown by the large section, is given back at the next small read.

#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "BenchSupport.h"

namespace lrepbench {
namespace {

constexpr size_t kLargeSectionBytes = 50u << 20;

double ResidentMib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

void ResidentAfterLargeRead(benchmark::State& state) {
    const char* const key = "~Bench/Large";
    HXPlatformInfo registry;
    if (!registry.setRegString(key, "sLarge", std::string(kLargeSectionBytes, 'x').c_str())) {
        state.SkipWithError(registry.getLastErrorMsg().c_str());
        return;
    }
    LREPUtils& job = World::Get().Job();
    double before = 0, after = 0;
    for (auto _ : state) {
        before = ResidentMib();
        {
            std::string large;
            registry.getString(key, "sLarge", &large);
        }
        for (int i = 0; i < 100; ++i) {
            int forceFull = 0;
            job.GetForceFullSetting(forceFull);
        }
        after = ResidentMib();
    }
    state.counters["resident_before_mib"] = before;
    state.counters["resident_after_mib"] = after;
}

BENCHMARK(ResidentAfterLargeRead)->Name("resident-after-50mb-read")->Iterations(1);

}  // namespace
}  // namespace lrepbench
