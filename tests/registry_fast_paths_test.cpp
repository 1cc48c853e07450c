// The writer's two fast paths: a lock file that is old and unchanged is taken
// without its name being looked up, and a path that this process made durable is
// not walked again while the lock file is the one it saw. The fault file system's
// clock stands a second past the lock file's last change, so the file is old
// without anyone waiting for it to age.

#include <fcntl.h>
#include <lreputils/HXPlatformInfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "FaultSystem.h"
#include "TestRegistry.h"

namespace {

using hxos::Call;

const char* const kKey = "~Shared/Section";
const char* const kLockName = "Section.properties.lock";

bool Earlier(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

struct timespec LastChange(const struct stat& st) {
    return std::max(st.st_mtim, st.st_ctim, Earlier);
}

bool Set(const char* value) {
    return HXPlatformInfo().setRegString(kKey, "sValue", value);
}

std::string Value() {
    std::string value;
    HXPlatformInfo().getString(kKey, "sValue", &value);
    return value;
}

size_t CountOf(const FaultSystem& system, Call kind, size_t from = 0) {
    return static_cast<size_t>(
        std::count(system.Calls().begin() + from, system.Calls().end(), kind));
}

class RegistryFastPaths : public RegistryTest {
  protected:
    std::string Lock() const { return SectionFile(kKey) + ".lock"; }
    std::string Shared() const { return FocusPath("Shared"); }
    void EmptyRoot() const {
        RemoveTree(Root());
        ASSERT_EQ(mkdir(Root().c_str(), 0755), 0);
    }

    // Writes the section (making its lock file), makes the earlier change, and stops
    // the system's clock a second past the lock file's last change. Returns once the
    // file system's own clock has moved past that change, so that any change made
    // from then on stamps a later time.
    void WriteAndAgeTheLock(FaultSystem* system, const std::function<int()>& earlier = nullptr) {
        ASSERT_TRUE(Set("before"));
        if (earlier) {
            ASSERT_EQ(earlier(), 0);
        }
        struct stat st {};
        ASSERT_EQ(stat(Lock().c_str(), &st), 0);
        struct timespec moment = LastChange(st);
        moment.tv_sec += 1;
        system->StopClockAt(moment);
        const std::string probe = Scratch() + "/clock-probe";
        ASSERT_EQ(close(open(probe.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
        struct stat touched {};
        do {
            ASSERT_EQ(utimensat(AT_FDCWD, probe.c_str(), nullptr, 0), 0);
            ASSERT_EQ(stat(probe.c_str(), &touched), 0);
        } while (!Earlier(LastChange(st), LastChange(touched)));
    }
};

// Another writer (or a snapshot) changes the lock name while this writer opened
// the old lock file and waits for flock: only an unchanged file with one link is
// taken without a look at the name; any other is looked up, and the writer starts
// over on the file that the name holds.
TEST_F(RegistryFastPaths, AnOldUnchangedLockFileIsTakenWithoutALookUpAndNoOtherIs) {
    const std::string kept = Scratch() + "/snapshot-link";
    const auto snapshot = [&] { return link(Lock().c_str(), kept.c_str()); };
    const auto nothing = [] { return 0; };
    const struct {
        const char* what;
        std::function<int()> earlier;  // before the lock file ages
        std::function<int()> change;   // while the writer waits for flock
    } cases[] = {
        {"nothing changes", nothing, nothing},
        {"the lock file unlinked", nothing, [&] { return unlink(Lock().c_str()); }},
        // The snapshot's link keeps it at one link, but its ctime is new.
        {"a snapshot linked it and a writer retired it", nothing,
         [&] { return snapshot() | unlink(Lock().c_str()); }},
        {"a new lock file renamed over the name", nothing,
         [&] {
             const std::string fresh = Lock() + ".new";
             return close(open(fresh.c_str(), O_CREAT | O_WRONLY, 0600)) |
                    rename(fresh.c_str(), Lock().c_str());
         }},
        {"a snapshot's link made now", nothing, snapshot},
        // Old, unchanged, but with two links.
        {"a snapshot's link made long ago", snapshot, nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kept.c_str());
        EmptyRoot();
        FaultSystem system(Root());
        hxos::ScopedSystem scope(system);
        WriteAndAgeTheLock(&system, c.earlier);
        const size_t from = system.Calls().size();
        const auto looked = static_cast<std::ptrdiff_t>(system.LookedUp().size());
        system.BeforeNextLock([&] { ASSERT_EQ(c.change(), 0); });
        EXPECT_TRUE(Set("after"));
        const bool unchanged = &c == &cases[0];
        EXPECT_EQ(CountOf(system, Call::kLock, from), unchanged ? 1u : 2u);
        EXPECT_EQ(
            std::count(system.LookedUp().begin() + looked, system.LookedUp().end(), kLockName) == 0,
            unchanged);
        struct stat st {};
        ASSERT_EQ(stat(Lock().c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(Value(), "after");
    }
}

// A path that this process walked and synced is not walked again while the lock
// file is the one it saw then; once the lock file or the section's directory is
// another, the path is walked and every directory that changed is synced, so the
// value survives a power loss. The other writer here never syncs what it made.
TEST_F(RegistryFastPaths, APathMadeDurableIsWalkedAgainOnlyOnceItsLockFileIsAnother) {
    const std::string aside = FocusPath("Aside");
    const struct {
        const char* what;
        std::function<int()> change;
    } cases[] = {
        {"nothing changes", [] { return 0; }},
        {"the lock file removed", [&] { return unlink(Lock().c_str()); }},
        {"the section's directory made anew",
         [&] {
             RemoveTree(Shared());
             return mkdir(Shared().c_str(), 0755);
         }},
        // The same lock file, moved in: only its ctime tells.
        {"the section's directory made anew with the lock file moved into it",
         [&] {
             return rename(Shared().c_str(), aside.c_str()) | mkdir(Shared().c_str(), 0755) |
                    rename((aside + "/" + kLockName).c_str(), Lock().c_str());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EmptyRoot();
        FaultSystem system(Root());
        hxos::ScopedSystem scope(system);
        WriteAndAgeTheLock(&system);
        ASSERT_TRUE(Set("walked"));
        ASSERT_EQ(c.change(), 0);
        const size_t from = system.Calls().size();
        EXPECT_TRUE(Set("after"));
        // A write that walks looks at each directory of the path; one that does not
        // looks only at the lock file and the section, and flushes only the new
        // section and its own directory.
        const bool unchanged = &c == &cases[0];
        EXPECT_EQ(CountOf(system, Call::kStat, from) == 2, unchanged);
        if (unchanged) {
            EXPECT_EQ(CountOf(system, Call::kSync, from), 2u);
        }
        system.Reboot();
        EXPECT_EQ(Value(), "after");
    }
}

}  // namespace
