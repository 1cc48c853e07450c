#include "FuzzSupport.h"

#include <dirent.h>
#include <ftw.h>
#include <lreputils/CKoFile.h>
#include <lreputils/HXPlatformSettings.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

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

std::vector<Step> g_chain;
std::string g_focusDirectory;

[[noreturn]] void Fail(const std::string& what) {
    fprintf(stderr, "lrepfuzz: %s\n", what.c_str());
    abort();
}

void RemoveTree(const std::string& path) {
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// The names in a directory other than "." and ".."; an absent directory is empty.
std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    if (!dir) return names;
    while (const dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

}  // namespace

void Require(bool condition, const char* what) {
    if (!condition) Fail(std::string("property violated: ") + what);
}

void UseScratchRegistry() {
    // A memory file system where there is one: sections come and go by the thousand.
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/lrepfuzz.XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) Fail("cannot create a scratch directory " + pattern);
    std::string directory = pattern;
    for (int level = 0; level < kWatchedLevelsAboveRoot; ++level) {
        std::string next = "d" + std::to_string(level);
        g_chain.push_back({directory, next});
        directory += "/" + next;
    }
    g_chain.push_back({directory, "reg"});
    const std::string root = directory + "/reg";
    g_chain.push_back({root, "fz"});
    g_chain.push_back({root + "/fz", "ServiceBay"});
    g_chain.push_back({root + "/fz/ServiceBay", "LREP"});
    g_focusDirectory = root + "/fz";

    if (CKoDirectory::Create(root.c_str(), true).IsError()) Fail("cannot create " + root);
    HXPlatformSettings::setRegistryRoot(root + "/");
    HXPlatformSettings::setFocus("fz");
    HXPlatformSettings::setFocusClientName("fuzzclient");
    HXPlatformSettings::setLogFile("/dev/null");
    HXPlatformSettings::setLogLevel(-1);
    atexit([] { RemoveTree(g_chain.front().directory); });
}

void CheckAndTidyScratch() {
    for (const Step& step : g_chain)
        for (const std::string& name : Entries(step.directory))
            if (name != step.onlyEntry)
                Fail("\"" + step.directory + "/" + name + "\" was created outside the job tree");
    // Every input starts from an empty registry, so that a finding reproduces from
    // its input alone, and the tree never grows big.
    RemoveTree(g_focusDirectory);
}

}  // namespace lrepfuzz
