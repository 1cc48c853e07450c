#include "FuzzSupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "Files.h"
#include "ScratchRegistry.h"

namespace lrepfuzz {
namespace {

// The root sits deep below the scratch directory so that a section that climbed
// out of the registry by up to this many levels lands in a directory we watch.
constexpr int kWatchedLevelsAboveRoot = 8;

// Each directory on the way down, and the one entry it may hold.
struct Step {
    std::string directory;
    std::string onlyEntry;
};

std::unique_ptr<lreptest::ScratchRegistry> g_registry;
std::vector<Step> g_chain;

[[noreturn]] void Fail(const std::string& what) {
    fprintf(stderr, "lrepfuzz: %s\n", what.c_str());
    abort();
}

// "d0/d1/.../d7": the directories between the scratch directory and the root.
std::string WatchedLevels() {
    std::string levels;
    for (int level = 0; level < kWatchedLevelsAboveRoot; ++level)
        levels += (level == 0 ? "d" : "/d") + std::to_string(level);
    return levels;
}

void WatchChain(const std::string& scratch) {
    std::string directory = scratch;
    for (int level = 0; level < kWatchedLevelsAboveRoot; ++level) {
        const std::string next = "d" + std::to_string(level);
        g_chain.push_back({directory, next});
        directory += "/" + next;
    }
    g_chain.push_back({directory, "reg"});
    const std::string root = directory + "/reg";
    g_chain.push_back({root, "fz"});
    g_chain.push_back({root + "/fz", "ServiceBay"});
    g_chain.push_back({root + "/fz/ServiceBay", "LREP"});
}

}  // namespace

void Require(bool condition, const char* what) {
    if (!condition) Fail(std::string("property violated: ") + what);
}

void UseScratchRegistry(int logLevel) {
    lreptest::ScratchOptions options;
    // A memory file system where there is one: sections come and go by the thousand.
    options.parent = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    options.prefix = "lrepfuzz";
    options.rootParent = WatchedLevels();
    options.focus = "fz";
    options.focusClientName = "fuzzclient";
    options.logFile = "/dev/null";
    options.logLevel = logLevel;
    try {
        g_registry = std::make_unique<lreptest::ScratchRegistry>(options);
    } catch (const std::exception& error) {
        Fail(error.what());
    }
    WatchChain(g_registry->Scratch());
    atexit([] { g_registry.reset(); });
}

std::string SectionFile(const std::string& key) {
    return g_registry->SectionFile(key);
}

void CheckAndTidyScratch() {
    for (const Step& step : g_chain)
        for (const std::string& name : lreptest::DirectoryEntries(step.directory))
            if (name != step.onlyEntry)
                Fail("\"" + step.directory + "/" + name + "\" was created outside the job tree");
    TidyScratch();
}

void TidyScratch() {
    lreptest::RemoveTree(g_registry->Root() + "fz");
}

}  // namespace lrepfuzz
