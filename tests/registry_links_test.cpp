// Links planted below the registry root are never read or written through, and
// nothing outside the root changes; run with openat2 and with the walk that
// replaces it on kernels without one.

#include <dirent.h>
#include <errno.h>
#include <gmock/gmock.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/HXRegistryAdmin.h>
#include <lreputils/LREPUtils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "FaultSystem.h"
#include "TestRegistry.h"

namespace {

using testing::HasSubstr;

// Every entry of a tree with its kind, mode and content: two equal states mean
// nothing in the tree changed or appeared.
std::string TreeState(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return path + " missing\n";
    std::string state = path + " mode " + std::to_string(st.st_mode) + "\n";
    if (S_ISREG(st.st_mode)) return state + ReadFile(path) + "\n";
    if (!S_ISDIR(st.st_mode)) return state;
    std::map<std::string, std::string> children;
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

class RegistryLinks : public RegistryTest, public testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        m_outside = Scratch() + "/outside";
        ASSERT_EQ(mkdir(Root().c_str(), 0755), 0);
        ASSERT_EQ(mkdir(m_outside.c_str(), 0755), 0);
        WriteFile(Outside("secret"), "secret=kept\n");
        ASSERT_EQ(chmod(Outside("secret").c_str(), 0644), 0);
        if (!GetParam()) m_oldKernel = std::make_unique<OldKernel>(Root());
    }

    void TearDown() override {
        m_oldKernel.reset();
        RegistryTest::TearDown();
    }

    std::string Outside(const std::string& name) const { return m_outside + "/" + name; }
    std::string OutsideState() const { return TreeState(m_outside); }

    bool Set(const std::string& key, const char* value) {
        return m_registry.setRegString(key.c_str(), "sValue", value);
    }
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
    std::string JobKey() { return m_job.GetRegSection(nullptr); }
    std::string Error() const { return m_registry.getLastErrorMsg(); }

  private:
    std::string m_outside;
    std::unique_ptr<OldKernel> m_oldKernel;
    HXPlatformInfo m_registry;
    LREPUtils m_job{0, 33, 57, "/data/vol1", "", 4711, 0, ""};
};

struct Plant {
    const char* what;
    // Plants the link, given the section file and the outside directory.
    std::function<int(const std::string& file, const std::string& outside)> plant;
    bool writes;  // whether a write still succeeds (the plant is cleared away)
    bool reads;
    const char* why;  // in the error of a refused call
};

const char* const kNotFollowed = "symbolic link below the registry root is not followed";

TEST_P(RegistryLinks, NothingPlantedAtASectionsFilesIsWrittenThrough) {
    const std::string key = JobKey();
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
         false, false, "hard links"},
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
         false, true, "hard links"},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        RemoveTree(FocusPath("ServiceBay"));
        ASSERT_TRUE(Set(key, "before"));
        ASSERT_EQ(plant.plant(SectionFile(key), Scratch() + "/outside"), 0);
        const std::string before = OutsideState();

        EXPECT_EQ(Set(key, "after"), plant.writes);
        if (!plant.writes) {
            EXPECT_THAT(Error(), HasSubstr(plant.why));
        }
        EXPECT_EQ(Read(key), plant.reads);
        if (!plant.reads) {
            EXPECT_THAT(Error(), HasSubstr(plant.why));
        }
        ClearLog();
        EXPECT_EQ(ReadAsTheJob(), plant.reads);
        if (!plant.reads) {
            EXPECT_THAT(LogText(), HasSubstr("Unable to open file [" + SectionFile(key) + "]"));
            EXPECT_THAT(LogText(), HasSubstr(plant.why));
        }
        EXPECT_EQ(OutsideState(), before);
    }
}

// Plants a symlink at the temporary just after the writer removed a stale one, as
// another process could.
class RacingPlanter : public FaultSystem {
  public:
    RacingPlanter(const std::string& root, std::string target)
        : FaultSystem(root), m_target(std::move(target)) {}

    CKoError Unlink(int dir, const char* path) override {
        CKoError error = FaultSystem::Unlink(dir, path);
        const std::string name = path;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
            symlinkat(m_target.c_str(), dir, path) != 0)
            ADD_FAILURE() << "could not plant a link at " << name << ": " << strerror(errno);
        return error;
    }

  private:
    std::string m_target;
};

TEST_P(RegistryLinks, ALinkPlantedAtTheTemporaryMidWriteIsNotWrittenThrough) {
    const std::string key = "~Linked/Section";
    ASSERT_TRUE(Set(key, "before"));
    WriteFile(SectionFile(key) + ".tmp", "left by a crash");
    const std::string before = OutsideState();
    RacingPlanter planter(Root(), Outside("secret"));
    if (!GetParam()) planter.WithoutOpenat2();
    hxos::ScopedSystem scope(planter);
    EXPECT_FALSE(Set(key, "after"));
    EXPECT_THAT(Error(), HasSubstr(strerror(EEXIST)));
    EXPECT_EQ(OutsideState(), before);
    EXPECT_THAT(ReadFile(SectionFile(key)), HasSubstr("before"));
}

TEST_P(RegistryLinks, ALinkedDirectoryInsideAKeyIsNotEntered) {
    for (const char* target : {"", "/missing"}) {
        SCOPED_TRACE(std::string("a symlink to the outside directory") + target);
        RemoveTree(FocusPath("Linked"));
        ASSERT_EQ(mkdir(FocusPath("").c_str(), 0755) | mkdir(FocusPath("Linked").c_str(), 0755), 0);
        ASSERT_EQ(
            symlink((Scratch() + "/outside" + target).c_str(), FocusPath("Linked/Dir").c_str()), 0);
        const std::string before = OutsideState();
        for (const char* key : {"~Linked/Dir/Section", "~Linked/Dir/Deeper/Section"}) {
            EXPECT_FALSE(Set(key, "value")) << key;
            EXPECT_THAT(Error(), HasSubstr(kNotFollowed));
            EXPECT_FALSE(Read(key)) << key;
            EXPECT_TRUE(HXRegistryAdmin::MakeSection(key).IsError()) << key;
        }
        EXPECT_EQ(OutsideState(), before);
        EXPECT_FALSE(PathExists(Scratch() + "/missing"));
        RemoveTree(FocusPath(""));
    }
}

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
    ASSERT_EQ(symlink((Scratch() + "/outside/made").c_str(), file.c_str()), 0);
    const std::string before = OutsideState();
    ClearLog();

    job.GetRegSection(nullptr);
    EXPECT_TRUE(job.SetForceFullSettingInReg(1).IsError());
    EXPECT_EQ(OutsideState(), before);
    EXPECT_THAT(LogText(), HasSubstr("Unable to open file [" + file + "]"));
    EXPECT_THAT(LogText(), HasSubstr(kNotFollowed));

    // A linked directory on the way to the job's section.
    RemoveTree(FocusPath("ServiceBay/LREP/App_33"));
    ASSERT_EQ(
        symlink((Scratch() + "/outside").c_str(), FocusPath("ServiceBay/LREP/App_33").c_str()), 0);
    job.GetRegSection(nullptr);
    EXPECT_TRUE(job.SetForceFullSettingInReg(1).IsError());
    EXPECT_EQ(OutsideState(), before);
}

INSTANTIATE_TEST_SUITE_P(Resolution, RegistryLinks, testing::Bool(), ResolutionName);

}  // namespace
