// Symbolic links planted below the registry root are never followed, hard links
// never written through, and nothing outside the root changes; a hard-linked
// snapshot of the registry keeps its copy while the registry goes on working. Run
// with openat2 and with the walk that replaces it on kernels without one.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/HXRegistryAdmin.h>
#include <lreputils/LREPUtils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FaultSystem.h"
#include "TestRegistry.h"

namespace {

using testing::HasSubstr;
using testing::Not;

// Every entry of a tree with its kind, mode and content: two equal states mean
// nothing in the tree changed or appeared.
std::string TreeState(const std::string& path) {
    // lstat, not stat, so a planted symlink is recorded as a link with its own mode and never read
    // through; a missing path still yields a line, so a path that vanishes changes the state.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return path + " missing\n";
    std::string state = path + " mode " + std::to_string(st.st_mode) + "\n";
    // A regular file adds its whole content, so a write through a hard link to the secret file
    // changes the state even when its mode stays the same.
    if (S_ISREG(st.st_mode)) return state + ReadFile(path) + "\n";
    if (!S_ISDIR(st.st_mode)) return state;
    // Children are collected in a map keyed by name, so the state does not depend on readdir's
    // order and an unchanged tree gives an equal string each time.
    std::map<std::string, std::string> children;
    // A directory that cannot be opened contributes only its own mode line.
    if (DIR* dir = opendir(path.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") children[name] = TreeState(path + "/" + name);
        }
        closedir(dir);
    }
    for (const auto& child : children) state += child.second;
    return state;
}

// Each test runs twice by its bool parameter: false builds an OldKernel over the root for the
// whole test, the run the header calls the walk without openat2.
class RegistryLinks : public RegistryTest, public testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        m_outside = Scratch() + "/outside";
        // The root must not exist yet or this assertion fails; the outside directory lies beside
        // it under the scratch directory, not below it.
        ASSERT_EQ(mkdir(Root().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(m_outside.c_str(), 0755), 0);
        WriteFile(Outside("secret"), "secret=kept\n");
        // The fixed mode keeps the secret's recorded state independent of the umask, and gives
        // planted links a real target whose content and mode TreeState compares.
        ASSERT_EQ(chmod(Outside("secret").c_str(), 0644), 0);
        if (!GetParam()) m_oldKernel = std::make_unique<OldKernel>(Root());
    }

    void TearDown() override {
        // Dropped before the base teardown, the reverse of the order SetUp made things in.
        m_oldKernel.reset();
        RegistryTest::TearDown();
    }

    std::string Outside(const std::string& name) const { return m_outside + "/" + name; }
    std::string OutsideState() const { return TreeState(m_outside); }

    bool Set(const std::string& key, const char* value) {
        return m_registry.setRegString(key.c_str(), "sValue", value);
    }
    // Only whether getString answers nonzero counts; the value itself is thrown away.
    bool Read(const std::string& key) {
        std::string value;
        return m_registry.getString(key.c_str(), "sValue", &value) != 0;
    }
    // A read as the agent makes it: the job context makes the job's section where it
    // is missing, through the file helpers, then reads the value.
    bool ReadAsTheJob() {
        std::string value;
        return m_job.GetRegStr(nullptr, "sValue", value);
    }
    // With the constructor arguments below this is ~ServiceBay/LREP/App_33/57/datavol1, as
    // TheJobContextCreatesNothingThroughALink asserts.
    std::string JobKey() { return m_job.GetRegSection(nullptr); }
    std::string Error() const { return m_registry.getLastErrorMsg(); }

  private:
    std::string m_outside;
    std::unique_ptr<OldKernel> m_oldKernel;
    HXPlatformInfo m_registry;
    // The same arguments as the job in TheJobContextCreatesNothingThroughALink, so both name the
    // same section.
    LREPUtils m_job{0, 33, 57, "/data/vol1", "", 4711, 0, ""};
};

// One planting case: writes and reads are the expected outcomes of the write and of both reads,
// and why is checked only where that outcome is false.
struct Plant {
    const char* what;
    // Plants the link, given the section file and the outside directory.
    std::function<int(const std::string& file, const std::string& outside)> plant;
    bool writes;  // whether a write still succeeds (the plant is cleared away)
    // Whether Read and ReadAsTheJob still find the value.
    bool reads;
    const char* why;  // in the error of a refused call
};

const char* const kNotFollowed = "symbolic link below the registry root is not followed";

TEST_P(RegistryLinks, NothingPlantedAtASectionsFilesIsWrittenThrough) {
    const std::string key = JobKey();
    // Symlinks at the section or the lock file are refused, though a lock-file symlink leaves
    // reads working; a symlink at the temporary and every hard link leave the write succeeding.
    const Plant plants[] = {
        {"a symlink at the temporary",
         [](auto& file, auto& outside) {
             return symlink((outside + "/secret").c_str(), (file + ".tmp").c_str());
         },
         true, true, ""},
        {"a hard link at the temporary",
         [](auto& file, auto& outside) {
             return link((outside + "/secret").c_str(), (file + ".tmp").c_str());
         },
         true, true, ""},
        {"a symlink at the section",
         [](auto& file, auto& outside) {
             return unlink(file.c_str()) | symlink((outside + "/secret").c_str(), file.c_str());
         },
         false, false, kNotFollowed},
        {"a dangling symlink at the section",
         [](auto& file, auto& outside) {
             return unlink(file.c_str()) | symlink((outside + "/new").c_str(), file.c_str());
         },
         false, false, kNotFollowed},
        {"a hard link at the section",
         [](auto& file, auto& outside) {
             return unlink(file.c_str()) | link((outside + "/secret").c_str(), file.c_str());
         },
         true, true, ""},
        {"a symlink at the lock file",
         [](auto& file, auto& outside) {
             return unlink((file + ".lock").c_str()) |
                    symlink((outside + "/secret").c_str(), (file + ".lock").c_str());
         },
         false, true, kNotFollowed},
        {"a dangling symlink at the lock file",
         [](auto& file, auto& outside) {
             return unlink((file + ".lock").c_str()) |
                    symlink((outside + "/new").c_str(), (file + ".lock").c_str());
         },
         false, true, kNotFollowed},
        {"a hard link at the lock file",
         [](auto& file, auto& outside) {
             return unlink((file + ".lock").c_str()) |
                    link((outside + "/secret").c_str(), (file + ".lock").c_str());
         },
         true, true, ""},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        // Removing the whole ServiceBay tree clears the previous plant, so each case starts from a
        // fresh section made by the next Set.
        RemoveTree(FocusPath("ServiceBay"));
        ASSERT_TRUE(Set(key, "before"));
        // Planted after the section exists, so the unlink inside each lambda removes a real file;
        // the bitwise or turns any failing step into a nonzero result.
        ASSERT_EQ(plant.plant(SectionFile(key), Scratch() + "/outside"), 0);
        // Taken after planting, so the final comparison catches only changes made by the calls
        // under test.
        const std::string before = OutsideState();

        EXPECT_EQ(Set(key, "after"), plant.writes);
        if (!plant.writes) {
            EXPECT_THAT(Error(), HasSubstr(plant.why));
        }
        EXPECT_EQ(Read(key), plant.reads);
        if (!plant.reads) {
            EXPECT_THAT(Error(), HasSubstr(plant.why));
        }
        // Cleared so the open error checked below can only come from ReadAsTheJob.
        ClearLog();
        EXPECT_EQ(ReadAsTheJob(), plant.reads);
        if (!plant.reads) {
            EXPECT_THAT(LogText(), HasSubstr("Unable to open file [" + SectionFile(key) + "]"));
            EXPECT_THAT(LogText(), HasSubstr(plant.why));
        }
        // Even where the write succeeded, the outside tree must match in content and mode, so a
        // hard link was replaced rather than written through.
        EXPECT_EQ(OutsideState(), before);
    }
}

// Plants a symlink at the temporary just after the writer removed a stale one, as
// another process could.
class RacingPlanter : public FaultSystem {
  public:
    RacingPlanter(const std::string& root, std::string target)
        : FaultSystem(root), m_target(std::move(target)) {}

    // Calls the base first, then plants the symlink at the just-removed name relative to the same
    // directory descriptor, so the writer's next creation of the temporary meets a name it did not
    // expect.
    CKoError Unlink(int dir, const char* path) override {
        CKoError error = FaultSystem::Unlink(dir, path);
        const std::string name = path;
        // Only names ending in .tmp; the length test keeps the compare at size minus four in
        // range.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
            symlinkat(m_target.c_str(), dir, path) != 0)
            ADD_FAILURE() << "could not plant a link at " << name << ": " << strerror(errno);
        // The base's result is passed back, so the writer sees its unlink succeed.
        return error;
    }

  private:
    std::string m_target;
};

TEST_P(RegistryLinks, ALinkPlantedAtTheTemporaryMidWriteIsNotWrittenThrough) {
    const std::string key = "~Linked/Section";
    ASSERT_TRUE(Set(key, "before"));
    // A leftover temporary makes the writer unlink it first, the moment the RacingPlanter plants
    // its link.
    WriteFile(SectionFile(key) + ".tmp", "left by a crash");
    const std::string before = OutsideState();
    RacingPlanter planter(Root(), Outside("secret"));
    if (!GetParam()) planter.WithoutOpenat2();
    hxos::ScopedSystem scope(planter);
    EXPECT_FALSE(Set(key, "after"));
    // The expected error carries EEXIST's text: the writer's creation of the temporary meets the
    // planted name and fails instead of following it.
    EXPECT_THAT(Error(), HasSubstr(strerror(EEXIST)));
    EXPECT_EQ(OutsideState(), before);
    // The refused write leaves the section with its old value.
    EXPECT_THAT(ReadFile(SectionFile(key)), HasSubstr("before"));
}

TEST_P(RegistryLinks, ALinkedDirectoryInsideAKeyIsNotEntered) {
    // The empty suffix links to the existing outside directory; /missing gives a dangling link,
    // and the check below ensures nothing made its target.
    for (const char* target : {"", "/missing"}) {
        SCOPED_TRACE(std::string("a symlink to the outside directory") + target);
        RemoveTree(FocusPath("Linked"));
        // FocusPath("") is made first because mkdir does not create parents.
        ASSERT_EQ(mkdir(FocusPath("").c_str(), 0755) | mkdir(FocusPath("Linked").c_str(), 0755), 0);
        ASSERT_EQ(
            symlink((Scratch() + "/outside" + target).c_str(), FocusPath("Linked/Dir").c_str()), 0);
        const std::string before = OutsideState();
        // A section directly in the linked directory and one a level deeper, whose directory would
        // have to be made through the link.
        for (const char* key : {"~Linked/Dir/Section", "~Linked/Dir/Deeper/Section"}) {
            EXPECT_FALSE(Set(key, "value")) << key;
            EXPECT_THAT(Error(), HasSubstr(kNotFollowed));
            EXPECT_FALSE(Read(key)) << key;
            EXPECT_TRUE(HXRegistryAdmin::MakeSection(key).IsError()) << key;
        }
        EXPECT_EQ(OutsideState(), before);
        EXPECT_FALSE(PathExists(Scratch() + "/missing"));
        // Removing the focus directory lets the next target start from nothing.
        RemoveTree(FocusPath(""));
    }
}

// Only links below the root are refused: a root reached through a symlink is used, and the section
// lands in the real root.
TEST_P(RegistryLinks, ARegistryRootThatIsASymlinkWorks) {
    ASSERT_EQ(symlink(Root().c_str(), (Scratch() + "/rootlink").c_str()), 0);
    HXPlatformSettings::setRegistryRoot(Scratch() + "/rootlink/");
    EXPECT_TRUE(Set("~Through/Link", "v"));
    EXPECT_TRUE(Read("~Through/Link"));
    EXPECT_TRUE(PathExists(FocusPath("Through/Link.properties")));
}

TEST_P(RegistryLinks, TheJobContextCreatesNothingThroughALink) {
    LREPUtils job(0, 33, 57, "/data/vol1", "", 4711, 0, "");
    const std::string file = SectionFile("~ServiceBay/LREP/App_33/57/datavol1");
    ASSERT_EQ(job.GetRegSection(nullptr), "~ServiceBay/LREP/App_33/57/datavol1");
    ASSERT_EQ(unlink(file.c_str()), 0);
    // The section made by GetRegSection is replaced by a link to a file that does not yet exist
    // outside.
    ASSERT_EQ(symlink((Scratch() + "/outside/made").c_str(), file.c_str()), 0);
    const std::string before = OutsideState();
    ClearLog();

    // Called again so the job context tries to make its section through the link; the outside
    // state shows it made nothing.
    job.GetRegSection(nullptr);
    EXPECT_TRUE(job.SetForceFullSettingInReg(1).IsError());
    EXPECT_EQ(OutsideState(), before);
    EXPECT_THAT(LogText(), HasSubstr("Unable to open file [" + file + "]"));
    EXPECT_THAT(LogText(), HasSubstr(kNotFollowed));

    // A linked directory on the way to the job's section.
    RemoveTree(FocusPath("ServiceBay/LREP/App_33"));
    // The whole App_33 directory becomes a link to the outside directory, so the job's section
    // path passes through it.
    ASSERT_EQ(
        symlink((Scratch() + "/outside").c_str(), FocusPath("ServiceBay/LREP/App_33").c_str()), 0);
    job.GetRegSection(nullptr);
    EXPECT_TRUE(job.SetForceFullSettingInReg(1).IsError());
    EXPECT_EQ(OutsideState(), before);
}

// Zero stands for a missing path; lstat gives a link's own inode, not its target's.
ino_t Inode(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_P(RegistryLinks, AHardLinkedSnapshotKeepsItsCopyWhileTheRegistryGoesOn) {
    const std::string key = JobKey();
    ASSERT_TRUE(Set(key, "before"));
    ASSERT_TRUE(Set("~Host/Wide", "before"));
    const std::string snapshot = Scratch() + "/snapshot";
    // cp -al copies the directories and hard-links every file, so the snapshot's section shares
    // its inode with the live one, as the next assertion checks.
    ASSERT_EQ(std::system(("cp -al '" + Root() + "' '" + snapshot + "'").c_str()), 0);
    // The section path from /ServiceBay/ on, to be joined under the snapshot's focus directory.
    const std::string below = SectionFile(key).substr(SectionFile(key).find("/ServiceBay/"));
    ASSERT_EQ(Inode(SectionFile(key)), Inode(snapshot + "/" + HXPlatformSettings::focus() + below));
    // Compared after the writes to show that none of them wrote through an inode shared with the
    // snapshot.
    const std::string taken = TreeState(snapshot);
    ClearLog();

    EXPECT_TRUE(Read(key)) << Error();
    EXPECT_TRUE(ReadAsTheJob());
    EXPECT_TRUE(Set(key, "after")) << Error();
    EXPECT_TRUE(Set("~Host/Wide", "after")) << Error();
    EXPECT_FALSE(HXRegistryAdmin::UnsetValue("~Host/Wide", "sValue").IsError());
    EXPECT_TRUE(Set(key, "again")) << Error();

    // No call may be refused as unable to open merely because its files have links in the
    // snapshot.
    EXPECT_THAT(LogText(), Not(HasSubstr("Unable to open")));
    EXPECT_EQ(TreeState(snapshot), taken);
    EXPECT_THAT(ReadFile(SectionFile(key)), HasSubstr("sValue=again"));
    EXPECT_THAT(ReadFile(SectionFile("~Host/Wide")), Not(HasSubstr("sValue")));
    // The live lock files are the registry's own again.
    for (const std::string& section : {SectionFile(key), SectionFile("~Host/Wide")}) {
        struct stat st {};
        ASSERT_EQ(stat((section + ".lock").c_str(), &st), 0);
        // One link means the lock file shared with the snapshot was replaced by a file of the
        // registry's own.
        EXPECT_EQ(st.st_nlink, 1u) << section;
    }
}

// Retires the lock file while the writer waits for it, as a writer that found it
// linked does, and remembers the file each lock was taken on.
class LockRetirer : public FaultSystem {
  public:
    using FaultSystem::FaultSystem;

    // On the first lock only, records the inode and unlinks the lock name before taking the lock
    // through the base; every lock's inode is appended after the base call, so Locked lists files
    // in lock order.
    CKoError Lock(int fd) override {
        if (m_locked.empty()) {
            struct stat st {};
            const std::string name = "Section.properties.lock";
            EXPECT_EQ(fstat(fd, &st), 0);
            m_retired = st.st_ino;
            // In must set m_dir before the first lock, or unlinkat gets -1 and this expectation
            // fails.
            EXPECT_EQ(unlinkat(m_dir, name.c_str(), 0), 0) << strerror(errno);
        }
        CKoError error = FaultSystem::Lock(fd);
        struct stat st {};
        fstat(fd, &st);
        m_locked.push_back(st.st_ino);
        return error;
    }

    void In(int dir) { m_dir = dir; }
    ino_t Retired() const { return m_retired; }
    const std::vector<ino_t>& Locked() const { return m_locked; }

  private:
    int m_dir = -1;
    ino_t m_retired = 0;
    std::vector<ino_t> m_locked;
};

TEST_P(RegistryLinks, AWriterWhoseLockWasRetiredWhileItWaitedStartsOver) {
    const std::string key = "~Linked/Section";
    ASSERT_TRUE(Set(key, "before"));
    // The section's directory, opened before the fault system is installed, so the retirer can
    // unlink the lock name relative to it.
    const int dir = open(FocusPath("Linked").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    LockRetirer retirer(Root());
    retirer.In(dir);
    if (!GetParam()) retirer.WithoutOpenat2();
    {
        // The scope ends before the descriptor is closed, so the retirer never uses a closed
        // directory.
        hxos::ScopedSystem scope(retirer);
        EXPECT_TRUE(Set(key, "after")) << Error();
    }
    close(dir);
    // Exactly two locks: the first on the retired file, the second after starting over on the file
    // the name now holds.
    ASSERT_EQ(retirer.Locked().size(), 2u);
    EXPECT_EQ(retirer.Locked().front(), retirer.Retired());
    // The write held the file that the lock name holds, which others lock too.
    EXPECT_EQ(retirer.Locked().back(), Inode(SectionFile(key) + ".lock"));
    EXPECT_THAT(ReadFile(SectionFile(key)), HasSubstr("sValue=after"));
}

// testing::Bool yields the true and false runs, with ResolutionName passed as the name generator.
INSTANTIATE_TEST_SUITE_P(Resolution, RegistryLinks, testing::Bool(), ResolutionName);

}  // namespace
