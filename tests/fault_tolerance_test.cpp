// A job's section under stress, through the library's own write path: many
// writer processes at once, a writer killed at random instants, and a file
// system that is full or read-only.

#include <errno.h>
#include <fcntl.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/LREPUtils.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PrivateMount.h"
#include "SectionFile.h"
#include "TestRegistry.h"

using hxpi::SectionContent;

namespace {

// A job whose section is ~ServiceBay/LREP/App_33/57/datavol1; the explicit-identifiers
// constructor reads nothing from the registry.
LREPUtils MakeJob() {
    return LREPUtils(0, 33, 57, "/data/vol1", "", 4711, 0, "");
}

const char* const kJobKey = "~ServiceBay/LREP/App_33/57/datavol1";

// Whether the section's text is made of value lines only, holding exactly these
// values.
testing::AssertionResult HoldsExactly(
    const std::string& text, const std::vector<std::pair<std::string, std::string>>& want) {
    SectionContent content = SectionContent::Parse(text);
    for (const auto& line : content.Lines())
        if (!line.isValue) return testing::AssertionFailure() << "unparsed line: " << line.text;
    auto values = content.Values();
    std::sort(values.begin(), values.end());
    auto expected = want;
    std::sort(expected.begin(), expected.end());
    if (values == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << values.size() << " values, " << expected.size() << " expected";
}

// Runs the work in a forked child, which leaves through _exit with 0 for success:
// the child never returns into the test framework.
pid_t Spawn(const std::function<bool()>& work) {
    pid_t pid = fork();
    if (pid == 0) _exit(work() ? 0 : 1);
    return pid;
}

testing::AssertionResult ExitedCleanly(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return testing::AssertionFailure() << "waitpid";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "child " << child << " ended with status " << status;
}

// ---- Many writers -------------------------------------------------------------------

constexpr int kWriters = 8;
constexpr int kOwnValues = 500;
// Each writer writes its first values a second time, so "last content" means the
// later of two.
constexpr int kRewritten = 20;
constexpr int kOwnWritesPerSharedWrite = 10;

std::string OwnName(int writer, int index) {
    return "w" + std::to_string(writer) + "_" + std::to_string(index);
}

// Characters that the section file must escape are part of every value.
std::string OwnValue(int writer, int index, int pass) {
    return "w" + std::to_string(writer) + "=" + std::to_string(index) + "\\pass" +
           std::to_string(pass) + "\n\r#";
}

// A long value that names its writer and sequence number at both ends, so a value
// pieced together from two writes cannot pass for a written one.
std::string SharedValue(int writer, int sequence) {
    const std::string mark = std::to_string(writer) + "." + std::to_string(sequence);
    return mark + ":" + std::string(2000, static_cast<char>('a' + writer)) + ":" + mark;
}

bool IsWrittenSharedValue(const std::string& value) {
    char* end = nullptr;
    const long writer = strtol(value.c_str(), &end, 10);
    if (*end != '.') return false;
    const long sequence = strtol(end + 1, nullptr, 10);
    return writer >= 0 && writer < kWriters && sequence >= 0 &&
           value == SharedValue(static_cast<int>(writer), static_cast<int>(sequence));
}

bool WriteOwnAndShared(int writer) {
    LREPUtils job = MakeJob();
    int sequence = 0;
    auto writeOwn = [&](int index, int pass) {
        if (!job.WriteRegStr(nullptr, OwnName(writer, index).c_str(),
                             OwnValue(writer, index, pass)))
            return false;
        if (++sequence % kOwnWritesPerSharedWrite != 0) return true;
        return job.WriteRegStr(nullptr, "sShared", SharedValue(writer, sequence));
    };
    for (int i = 0; i < kOwnValues; ++i)
        if (!writeOwn(i, 0)) return false;
    for (int i = 0; i < kRewritten; ++i)
        if (!writeOwn(i, 1)) return false;
    return true;
}

class FaultTolerance : public RegistryTest {
  protected:
    void TearDown() override {
        if (!m_memoryRoot.empty()) RemoveTree(m_memoryRoot);
        RegistryTest::TearDown();
    }

    // The many-writer test proves serialisation, not durability: on a memory file
    // system its thousands of fsync() calls cost nothing. Falls back to the
    // fixture's root where /dev/shm is missing.
    std::string UseMemoryRoot() {
        char pattern[] = "/dev/shm/lrepfault.XXXXXX";
        if (mkdtemp(pattern) == nullptr) return Root();
        m_memoryRoot = pattern;
        HXPlatformSettings::setRegistryRoot(m_memoryRoot + "/");
        return m_memoryRoot + "/";
    }

  private:
    std::string m_memoryRoot;
};

TEST_F(FaultTolerance, EightProcessesLoseNoUpdateAndTearNoValue) {
    const std::string root = UseMemoryRoot();
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w)
        children.push_back(Spawn([w] { return WriteOwnAndShared(w); }));
    for (pid_t child : children) {
        ASSERT_GT(child, 0);
        EXPECT_TRUE(ExitedCleanly(child));
    }

    const std::string text =
        ReadFile(root + "focusA/ServiceBay/LREP/App_33/57/datavol1.properties");
    std::vector<std::pair<std::string, std::string>> want;
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kOwnValues; ++i)
            want.emplace_back(OwnName(w, i), OwnValue(w, i, i < kRewritten ? 1 : 0));
    const SectionContent content = SectionContent::Parse(text);
    const std::string* shared = content.Find("sShared");
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(IsWrittenSharedValue(*shared)) << shared->substr(0, 40);
    want.emplace_back("sShared", *shared);
    EXPECT_TRUE(HoldsExactly(text, want));

    // The library reads back what the file holds.
    LREPUtils job = MakeJob();
    std::string value;
    ASSERT_TRUE(job.GetRegStr(nullptr, OwnName(7, 0).c_str(), value));
    EXPECT_EQ(value, OwnValue(7, 0, 1));
}

// ---- A writer killed at random instants ---------------------------------------------

// Write number n stores round n / 8 into value "c<n % 8>". A section left by whole
// writes 0..n-1 is therefore fixed by n alone, and each value names its slot and
// round at both ends so that a torn or misplaced value is seen.
constexpr int kSlots = 8;

std::string SlotName(int slot) {
    return "c" + std::to_string(slot);
}

std::string SlotValue(int slot, long round) {
    const std::string mark = std::to_string(slot) + "#" + std::to_string(round);
    return mark + ":" + std::string(3000, static_cast<char>('a' + (slot + round) % 26)) + ":" +
           mark;
}

// The round a slot's value holds, or -1 for a value that was never written whole.
long RoundOf(int slot, const std::string& value) {
    const std::string prefix = std::to_string(slot) + "#";
    if (value.compare(0, prefix.size(), prefix) != 0) return -1;
    const long round = strtol(value.c_str() + prefix.size(), nullptr, 10);
    return round >= 0 && value == SlotValue(slot, round) ? round : -1;
}

// How many whole writes the values stand for, or -1 when no sequence of whole
// writes leaves them.
long WritesBehind(const std::vector<long>& rounds) {
    if (rounds.size() != static_cast<size_t>(kSlots) || rounds[0] < 0) return -1;
    int ahead = 1;
    while (ahead < kSlots && rounds[ahead] == rounds[0]) ++ahead;
    const long writes = rounds[0] * kSlots + ahead;
    for (int slot = 0; slot < kSlots; ++slot)
        if (rounds[slot] != (writes - 1 - slot) / kSlots) return -1;
    return writes;
}

std::vector<long> RoundsInText(const std::string& text) {
    SectionContent content = SectionContent::Parse(text);
    std::vector<long> rounds;
    for (const auto& line : content.Lines()) {
        const int slot = static_cast<int>(rounds.size());
        rounds.push_back(line.isValue && line.name == SlotName(slot) ? RoundOf(slot, line.value)
                                                                     : -1);
    }
    return rounds;
}

std::vector<long> RoundsThroughLibrary(LREPUtils& job) {
    std::vector<long> rounds;
    for (int slot = 0; slot < kSlots; ++slot) {
        std::string value;
        rounds.push_back(
            job.GetRegStr(nullptr, SlotName(slot).c_str(), value) ? RoundOf(slot, value) : -1);
    }
    return rounds;
}

// Goes on from where the section stands; tells the parent through the pipe once
// its first write is done, so that every kill comes after progress.
bool WriteUntilKilled(int readyFd) {
    LREPUtils job = MakeJob();
    long writes = WritesBehind(RoundsThroughLibrary(job));
    if (writes < 0) return false;
    for (bool first = true;; first = false, ++writes) {
        const int slot = static_cast<int>(writes % kSlots);
        if (!job.WriteRegStr(nullptr, SlotName(slot).c_str(), SlotValue(slot, writes / kSlots)))
            return false;
        if (first && write(readyFd, "w", 1) != 1) return false;
    }
}

TEST_F(FaultTolerance, WriterKilledAtRandomInstantsLeavesOldOrNewValues) {
    LREPUtils job = MakeJob();
    for (int slot = 0; slot < kSlots; ++slot)
        ASSERT_TRUE(job.WriteRegStr(nullptr, SlotName(slot).c_str(), SlotValue(slot, 0)));
    const std::string file = SectionFile(kJobKey);
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // About one durable write on a disk: the kill falls anywhere inside the next one.
    std::uniform_int_distribution<int> delayMicroseconds(0, 12000);
    const int kKills = 200;

    long writesBefore = kSlots;
    for (int k = 0; k < kKills; ++k) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = Spawn([&] { return WriteUntilKilled(ready[1]); });
        ASSERT_GT(child, 0);
        close(ready[1]);
        char byte = 0;
        const ssize_t got = read(ready[0], &byte, 1);
        close(ready[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_EQ(got, 1) << "the writer failed before its first write, status " << status;
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed a write, status " << status;

        const long writesAfter = WritesBehind(RoundsInText(ReadFile(file)));
        ASSERT_GE(writesAfter, 0) << "kill " << k << " left a section no whole writes make";
        // The write the child reported before it died is kept.
        ASSERT_GT(writesAfter, writesBefore) << "kill " << k;
        writesBefore = writesAfter;
    }
    EXPECT_EQ(WritesBehind(RoundsThroughLibrary(job)), writesBefore);
}

// ---- A full or read-only file system ------------------------------------------------

constexpr int kCannotSetUp = 77;

// Fills the file system that holds the directory to its last byte.
void FillFileSystem(const std::string& directory) {
    const int fd = open((directory + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
}

// The checks of the full and read-only cases, run inside the child; every failed
// one is reported as a line of text.
class SmallFileSystemCheck {
  public:
    explicit SmallFileSystemCheck(std::string mountPoint)
        : m_mountPoint(std::move(mountPoint)),
          m_file(m_mountPoint + "/reg/focusA/ServiceBay/LREP/App_33/57/datavol1.properties") {}

    std::string Run() {
        HXPlatformSettings::setRegistryRoot(m_mountPoint + "/reg/");
        LREPUtils job = MakeJob();
        Expect(job.WriteRegStr(nullptr, "sSNAP_PATH", "/snap/before") &&
                   !job.SetForceFullSettingInReg(1).IsError(),
               "the first writes failed");
        const std::string before = ReadFile(m_file);

        FillFileSystem(m_mountPoint);
        ExpectWritesRefused(job, before, "full");
        unlink((m_mountPoint + "/filler").c_str());
        Expect(job.WriteRegStr(nullptr, "sSNAP_PATH", "/snap/after"),
               "a write failed once space was free again");
        const std::string afterRecovery = ReadFile(m_file);

        if (mount(nullptr, m_mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return m_failures + "remounting read-only: " + strerror(errno) + "\n";
        ExpectWritesRefused(job, afterRecovery, "read-only");
        return m_failures;
    }

  private:
    void Expect(bool condition, const std::string& failure) {
        if (!condition) m_failures += failure + "\n";
    }

    void ExpectWritesRefused(LREPUtils& job, const std::string& before, const std::string& when) {
        Expect(!job.WriteRegStr(nullptr, "sSNAP_PATH", std::string(64 * 1024, 'n')),
               when + ": overwriting a value succeeded");
        Expect(!job.WriteRegStr(nullptr, "sVOL_GUID", "new-guid"),
               when + ": adding a value succeeded");
        Expect(job.SetForceFullSettingInReg(0).IsError(),
               when + ": SetForceFullSettingInReg reported success");
        Expect(ReadFile(m_file) == before, when + ": the section changed");
        Expect(!PathExists(m_file + ".tmp"), when + ": a temporary file was left");
        int forceFull = -1;
        Expect(!job.GetForceFullSetting(forceFull).IsError() && forceFull == 1,
               when + ": the previous value no longer reads back");
    }

    std::string m_mountPoint;
    std::string m_file;
    std::string m_failures;
};

TEST_F(FaultTolerance, FullOrReadOnlyFileSystemRefusesWritesAndKeepsSection) {
    const std::string mountPoint = Scratch() + "/small";
    ASSERT_EQ(mkdir(mountPoint.c_str(), 0755), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::string text;
        int code = 0;
        if (!lreptest::EnterPrivateMountNamespace(&text)) {
            code = kCannotSetUp;
        } else if (mount("lrepsmall", mountPoint.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
            text = std::string("mounting a tmpfs: ") + strerror(errno);
            code = kCannotSetUp;
        } else {
            text = SmallFileSystemCheck(mountPoint).Run();
        }
        if (write(report[1], text.data(), text.size()) < 0) code = 1;
        _exit(code);
    }
    close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == kCannotSetUp)
        GTEST_SKIP() << "cannot mount a small file system in a private namespace here (" << text
                     << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, "");
}

}  // namespace
