// A registry write taken one system call at a time, through the fault file system:
// each call failing in turn, and the power going after each call.

#include <errno.h>
#include <ftw.h>
#include <gmock/gmock.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXRegistryAdmin.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FaultSystem.h"
#include "TestRegistry.h"

namespace {

using hxos::Call;
using testing::AllOf;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using Values = std::vector<std::pair<std::string, std::string>>;

struct WriteCase {
    const char* name;
    const char* key;
    bool existing;  // a rewrite of a section that holds kOld
};

const WriteCase kWrites[] = {
    {"a new section in a new chain of directories", "~New/Chain/Of/Section", false},
    {"a rewrite of an existing section", "~ServiceBay/LREP/App_33/57/datavol1", true},
};

const Values kOld = {{"nKeep", "1"}, {"sValue", "old"}};

Values NewValues(const WriteCase& write) {
    if (write.existing) return {{"nKeep", "1"}, {"sValue", "new"}};
    return {{"sValue", "new"}};
}

Values OldValues(const WriteCase& write) {
    return write.existing ? kOld : Values();
}

const char* NameOf(Call call) {
    static const char* const kNames[] = {"open",  "read",  "write", "sync",  "rename", "unlink",
                                         "mkdir", "flock", "stat",  "chmod", "close"};
    return kNames[static_cast<int>(call)];
}

// The step a failed call of this kind must be named by, where only one fits.
const char* StepOf(Call call) {
    switch (call) {
        case Call::kWrite:
            return "cannot write";
        case Call::kSync:
            return "cannot flush";
        case Call::kRename:
            return "cannot replace";
        case Call::kUnlink:
            return "cannot remove stale temporary";
        case Call::kMakeDirectory:
            return "cannot open directory";
        case Call::kLock:
            return "cannot lock";
        case Call::kChangeMode:
            return "cannot set the mode of";
        case Call::kRead:
            return "cannot read";
        default:
            return "cannot ";
    }
}

std::vector<std::string> g_temporaries;

class RegistryPowerLoss : public RegistryTest {
  protected:
    // The registry as it stands before the write.
    void Prepare(const WriteCase& write) {
        RemoveTree(Root());
        ASSERT_EQ(mkdir(Root().c_str(), 0755), 0);
        if (!write.existing) return;
        HXPlatformInfo registry;
        ASSERT_TRUE(registry.setRegString(write.key, "sValue", "old"));
        ASSERT_TRUE(registry.setRegString(write.key, "nKeep", "1"));
    }

    static bool Write(const WriteCase& write, std::string* error = nullptr) {
        HXPlatformInfo registry;
        const bool written = registry.setRegString(write.key, "sValue", "new");
        if (error != nullptr) *error = registry.getLastErrorMsg();
        return written;
    }

    static Values Listed(const WriteCase& write) {
        Values values;
        bool exists = false;
        EXPECT_FALSE(HXRegistryAdmin::ListValues(write.key, &values, &exists).IsError());
        std::sort(values.begin(), values.end());
        return values;
    }

    // Every temporary file anywhere under the root.
    std::vector<std::string> Temporaries() const {
        g_temporaries.clear();
        nftw(
            Root().c_str(),
            [](const char* path, const struct stat*, int, struct FTW*) {
                const std::string name = path;
                if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
                    g_temporaries.push_back(name);
                return 0;
            },
            16, FTW_PHYS);
        return g_temporaries;
    }

    // The calls that the write makes when nothing fails.
    std::vector<Call> CallsOf(const WriteCase& write) {
        Prepare(write);
        FaultSystem system(Root());
        hxos::ScopedSystem scope(system);
        EXPECT_TRUE(Write(write));
        return system.Calls();
    }
};

TEST_F(RegistryPowerLoss, EachFailedCallFailsTheWriteAndKeepsTheOldSection) {
    for (const WriteCase& write : kWrites) {
        const std::vector<Call> calls = CallsOf(write);
        ASSERT_GT(calls.size(), 8u) << write.name;
        const size_t rename = std::find(calls.begin(), calls.end(), Call::kRename) - calls.begin();
        for (size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(std::string(write.name) + ", call " + std::to_string(i) + " (" +
                         NameOf(calls[i]) + ") fails");
            Prepare(write);
            FaultSystem system(Root());
            system.FailCall(i, EIO);
            std::string error;
            bool written;
            {
                hxos::ScopedSystem scope(system);
                written = Write(write, &error);
            }
            EXPECT_FALSE(written);
            // Once the rename is made, only its sync can fail, and the new section
            // is in place: the old one is gone.
            // The error says which, never both.
            if (i <= rename) {
                EXPECT_EQ(Listed(write), OldValues(write));
                EXPECT_THAT(error, HasSubstr("not written"));
            } else {
                EXPECT_EQ(Listed(write), NewValues(write));
                EXPECT_THAT(error, AllOf(HasSubstr("written, but its durability is not confirmed"),
                                         Not(HasSubstr("not written"))));
            }
            EXPECT_THAT(Temporaries(), IsEmpty());
            EXPECT_THAT(error, HasSubstr(StepOf(calls[i])));
            EXPECT_THAT(error, HasSubstr("\"" + Root()));
            EXPECT_THAT(error, HasSubstr(strerror(EIO)));
        }
    }
}

TEST_F(RegistryPowerLoss, PowerLostAfterEachCallLeavesTheOldOrTheNewSectionWhole) {
    for (const WriteCase& write : kWrites) {
        const size_t callCount = CallsOf(write).size();
        for (size_t lost = 0; lost <= callCount; ++lost) {
            SCOPED_TRACE(std::string(write.name) + ", power lost after " + std::to_string(lost) +
                         " of " + std::to_string(callCount) + " calls");
            Prepare(write);
            FaultSystem system(Root());
            system.LosePowerAfter(lost);
            bool written;
            {
                hxos::ScopedSystem scope(system);
                written = Write(write);
            }
            EXPECT_EQ(written, lost == callCount);
            system.Reboot();

            const Values after = Listed(write);
            if (written)
                EXPECT_EQ(after, NewValues(write));
            else
                EXPECT_TRUE(after == OldValues(write) || after == NewValues(write))
                    << after.size() << " values";
            // The next write goes through and clears whatever the crash left.
            EXPECT_TRUE(Write(write));
            EXPECT_EQ(Listed(write), NewValues(write));
            EXPECT_THAT(Temporaries(), IsEmpty());
        }
    }
}

// A writer that made a directory and failed (or was killed) before it synced the
// parent leaves a directory that the next power loss may drop. The next write into
// it must make the whole path durable before it reports success, whether it still
// has directories to make (the first one's sync failed) or finds the whole chain
// there (the last one's did).
TEST_F(RegistryPowerLoss, AWriteIntoADirectoryThatAnotherWriterNeverSyncedSurvivesAPowerLoss) {
    const WriteCase& write = kWrites[0];
    const std::vector<Call> calls = CallsOf(write);
    const auto first = std::find(calls.begin(), calls.end(), Call::kMakeDirectory);
    const auto last = std::find(calls.rbegin(), calls.rend(), Call::kMakeDirectory).base() - 1;
    for (const auto made : {first, last}) {
        const size_t parentSync = std::find(made, calls.end(), Call::kSync) - calls.begin();
        SCOPED_TRACE("the sync at call " + std::to_string(parentSync) + " fails");
        ASSERT_LT(parentSync, calls.size());
        Prepare(write);
        FaultSystem system(Root());
        system.FailCall(parentSync, EIO);
        {
            hxos::ScopedSystem scope(system);
            ASSERT_FALSE(Write(write));
            std::string error;
            EXPECT_TRUE(Write(write, &error)) << error;
        }
        system.Reboot();
        EXPECT_EQ(Listed(write), NewValues(write));
    }
}

// Every directory as last changed at one moment, and the clock a chosen time after it.
class StampedDirectories : public FaultSystem {
  public:
    StampedDirectories(std::string root, long sinceChangeMs)
        : FaultSystem(std::move(root)), m_sinceChangeMs(sinceChangeMs) {}

    CKoError Stat(int dir, const char* path, int flags, struct stat* st) override {
        CKoError error = FaultSystem::Stat(dir, path, flags, st);
        if (!error.IsError() && S_ISDIR(st->st_mode)) st->st_mtim = st->st_ctim = kChanged;
        return error;
    }
    struct timespec Now() override {
        return {kChanged.tv_sec + m_sinceChangeMs / 1000, (m_sinceChangeMs % 1000) * 1000000};
    }

  private:
    static constexpr struct timespec kChanged = {1700000000, 0};
    const long m_sinceChangeMs;
};

// A directory looked at within a timestamp tick of its last change may change again
// in that tick with the same times, so the look does not spare it a flush later.
TEST_F(RegistryPowerLoss, ADirectoryLookedAtInTheTickOfItsChangeIsFlushedAgain) {
    const struct {
        long sinceChangeMs;
        bool flushedAgain;
    } cases[] = {{0, true}, {3, true}, {999, true}, {1000, false}, {3600 * 1000, false}};
    const WriteCase& write = kWrites[1];
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sinceChangeMs) + " ms after the change");
        Prepare(write);
        StampedDirectories system(Root(), c.sinceChangeMs);
        hxos::ScopedSystem scope(system);
        const auto syncs = [&system] {
            return std::count(system.Calls().begin(), system.Calls().end(), Call::kSync);
        };
        ASSERT_TRUE(Write(write));
        const auto first = syncs();
        ASSERT_TRUE(Write(write));
        const auto second = syncs() - first;
        if (c.flushedAgain)
            EXPECT_EQ(second, first);
        else
            EXPECT_LT(second, first);
    }
}

}  // namespace
