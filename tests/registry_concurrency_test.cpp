// Writers of one section in several threads and processes, and writers killed at
// random instants.

#include <fcntl.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXRegistryAdmin.h>
#include <lreputils/LREPUtils.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FaultSystem.h"
#include "SectionFile.h"
#include "TestRegistry.h"

using hxpi::SectionContent;

namespace {

const char* const kKey = "~Shared/Section";

std::string ValueName(int writer, int index) {
    return "w" + std::to_string(writer) + "_" + std::to_string(index);
}

std::string ValueText(int writer, int index) {
    return std::to_string(writer * 1000 + index);
}

// Writer `writer` stores its values; false at the first failure.
bool WriteValues(int writer, int count) {
    HXPlatformInfo registry;
    for (int i = 0; i < count; ++i)
        if (!registry.setRegString(kKey, ValueName(writer, i).c_str(),
                                   ValueText(writer, i).c_str()))
            return false;
    return true;
}

// A forked child never returns into the test framework.
template <typename Work>
pid_t Spawn(Work work) {
    pid_t pid = fork();
    if (pid == 0) _exit(work() ? 0 : 1);
    return pid;
}

class RegistryConcurrency : public RegistryTest {
  protected:
    void ExpectEveryValue(int writers, int count) {
        HXPlatformInfo registry;
        std::vector<std::pair<std::string, std::string>> values;
        bool exists = false;
        const CKoError listed = HXRegistryAdmin::ListValues(kKey, &values, &exists);
        ASSERT_FALSE(listed.IsError()) << listed.AsString();
        EXPECT_EQ(values.size(), static_cast<size_t>(writers * count));
        for (int w = 0; w < writers; ++w) {
            for (int i = 0; i < count; ++i) {
                std::string value;
                EXPECT_TRUE(registry.getString(kKey, ValueName(w, i).c_str(), &value))
                    << ValueName(w, i);
                EXPECT_EQ(value, ValueText(w, i));
            }
        }
    }
};

TEST_F(RegistryConcurrency, ThreadsOfOneProcessLoseNoUpdate) {
    const int kThreads = 8, kValues = 40;
    std::vector<std::thread> threads;
    std::vector<char> succeeded(kThreads, 0);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &succeeded] { succeeded[t] = WriteValues(t, kValues); });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(succeeded[t]) << "thread " << t;
    ExpectEveryValue(kThreads, kValues);
}

TEST_F(RegistryConcurrency, ProcessesLoseNoUpdate) {
    const int kProcesses = 6, kValues = 100;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p)
        children.push_back(Spawn([p] { return WriteValues(p, kValues); }));
    for (pid_t child : children) {
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    ExpectEveryValue(kProcesses, kValues);
}

// The crash test. A writer stores generation g into "v0", "v1", ... "v7" in turn,
// one write each, and a writer killed halfway is followed by one that finishes
// its generation first. Whole writes therefore leave the values at
// g, ..., g, g-1, ..., g-1. Each value is large and carries its generation at both
// ends, so a torn or half-written section shows up as a damaged value, a line that
// does not parse or a state of any other shape.
constexpr int kCrashValues = 8;

std::string Payload(long generation) {
    std::string mark = std::to_string(generation);
    return mark + ":" + std::string(4096, static_cast<char>('a' + generation % 26)) + ":" + mark;
}

long GenerationOf(const std::string& payload) {
    long generation = std::strtol(payload.c_str(), nullptr, 10);
    return payload == Payload(generation) ? generation : -1;
}

std::string CrashName(int index) {
    return "v" + std::to_string(index);
}

// The generations of v0..v7 as the section holds them (-1 for a damaged value).
std::vector<long> ReadGenerations(const std::string& file) {
    SectionContent content = SectionContent::Parse(ReadFile(file));
    std::vector<long> generations;
    for (const auto& line : content.Lines()) {
        bool expected =
            line.isValue && line.name == CrashName(static_cast<int>(generations.size()));
        generations.push_back(expected ? GenerationOf(line.value) : -1);
    }
    return generations;
}

bool IsCompleteState(const std::vector<long>& generations) {
    if (generations.size() != static_cast<size_t>(kCrashValues) || generations[0] < 0) return false;
    for (int i = 1; i < kCrashValues; ++i) {
        long step = generations[i - 1] - generations[i];
        if (generations[i] < 0 || step < 0 || step > 1 ||
            (step == 1 && generations[i] != generations.back()))
            return false;
    }
    return true;
}

bool WriteGenerationsForever(const std::string& file) {
    std::vector<long> generations = ReadGenerations(file);
    if (!IsCompleteState(generations)) return false;
    // Finish the generation that the last writer left halfway, then go on.
    int next = 0;
    while (next < kCrashValues && generations[next] == generations[0]) ++next;
    long generation = generations[0];
    if (next == kCrashValues) {
        ++generation;
        next = 0;
    }
    HXPlatformInfo registry;
    for (;; ++generation, next = 0)
        for (; next < kCrashValues; ++next)
            if (!registry.setRegString(kKey, CrashName(next).c_str(), Payload(generation).c_str()))
                return false;
}

std::string Describe(const std::vector<long>& generations) {
    std::string text;
    for (long generation : generations) text += std::to_string(generation) + " ";
    return text;
}

TEST_F(RegistryConcurrency, AWriterKilledAtAnyInstantLeavesACompleteState) {
    HXPlatformInfo registry;
    for (int i = 0; i < kCrashValues; ++i)
        ASSERT_TRUE(registry.setRegString(kKey, CrashName(i).c_str(), Payload(0).c_str()));
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 50000);
    const std::string file = SectionFile(kKey);
    const int kKills = 40;

    for (int kill = 0; kill < kKills; ++kill) {
        pid_t child = Spawn([&] { return WriteGenerationsForever(file); });
        ASSERT_GT(child, 0);
        // Readers take no lock, yet must see whole sections while the writer works.
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::microseconds(delayMicroseconds(random));
        std::vector<long> seen;
        do {
            seen = ReadGenerations(file);
        } while (IsCompleteState(seen) && std::chrono::steady_clock::now() < deadline);
        EXPECT_TRUE(IsCompleteState(seen)) << "a reader saw: " << Describe(seen);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A writer that stopped on its own failed a write.
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited with status " << status;
        std::vector<long> left = ReadGenerations(file);
        ASSERT_TRUE(IsCompleteState(left)) << "the writer left: " << Describe(left);
        if (kill + 1 == kKills) RecordProperty("final_generations", Describe(left));
    }
}

// A reader that opened the section just before a writer replaced it holds the old
// file, which has no link left: it must read it whole, not refuse it as a planted
// link and answer "missing". Each reader runs while another process rewrites the
// section as fast as it can; every read must find the stored value.
struct ReadWhileRewritten {
    const char* what;
    // The section that the other process rewrites, and the read; the read answers
    // an empty text when it found what was stored, or what went wrong.
    std::string key;
    std::function<std::string()> read;
};

// Rewrites another value of the section for a bounded time.
bool RewriteFor(const std::string& key, std::chrono::milliseconds duration) {
    HXPlatformInfo registry;
    const auto end = std::chrono::steady_clock::now() + duration;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
        if (!registry.setRegInt(key.c_str(), "nRewritten", i)) return false;
    return true;
}

TEST_F(RegistryConcurrency, AReaderFindsEveryStoredValueWhileAnotherProcessRewritesTheSection) {
    LREPUtils job(0, 33, 57, "/data/vol1", "", 4711, 0, "");
    const std::string jobKey = job.GetRegSection(nullptr);
    ASSERT_TRUE(job.WriteRegInt(nullptr, "bFORCEFULL", 1));
    ASSERT_TRUE(job.WriteRegInt(nullptr, "nLREPBlockSize", 131072));
    HXPlatformInfo registry;
    ASSERT_TRUE(registry.setRegString(kKey, "sStable", "kept"));

    const ReadWhileRewritten readers[] = {
        {"the registry's string read", kKey,
         [&] {
             std::string value;
             if (registry.getString(kKey, "sStable", &value) == 0)
                 return registry.getLastErrorMsg();
             return value == "kept" ? std::string() : "read " + value;
         }},
        {"the job's force-full flag", jobKey,
         [&] {
             int forceFull = 0;
             const CKoError error = job.GetForceFullSetting(forceFull);
             if (error.IsError()) return error.AsString();
             return forceFull == 1 ? std::string() : "read " + std::to_string(forceFull);
         }},
        {"the job's volume-level block size", jobKey,
         [&] {
             unsigned int blockSize = 0;
             job.GetLREPBlockSize(blockSize);
             return blockSize == 131072 ? std::string() : "read " + std::to_string(blockSize);
         }},
    };
    for (const ReadWhileRewritten& reader : readers) {
        SCOPED_TRACE(reader.what);
        const pid_t writer = Spawn([&] { return RewriteFor(reader.key, std::chrono::seconds(2)); });
        ASSERT_GT(writer, 0);
        size_t reads = 0;
        std::vector<std::string> failures;
        int status = 0;
        while (waitpid(writer, &status, WNOHANG) == 0) {
            ++reads;
            const std::string failure = reader.read();
            if (!failure.empty()) failures.push_back(failure);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
        EXPECT_TRUE(failures.empty()) << failures.size() << " of " << reads
                                      << " reads failed; the first: " << failures.front();
        RecordProperty(std::string(reader.what) + " reads", std::to_string(reads));
    }
}

// A compare-and-set decides under the section's lock: another writer's change
// between the caller's read and its write (made here just before the lock is taken)
// to a value the caller expects refuses the whole write, and keeps that change.
TEST_F(RegistryConcurrency, ACompareAndSetRefusesTheWholeWriteWhenAnExpectedValueChanged) {
    using Expected = HXRegistryAdmin::Expected;
    struct Case {
        const char* what;
        Expected expected;
        std::function<void()> otherWriter;
        bool goesAhead;
        const char* kept;  // a line of the other writer's that the section keeps
    };
    const auto set = [](const char* name, const char* value) {
        return [name, value] { ASSERT_TRUE(HXPlatformInfo().setRegString(kKey, name, value)); };
    };
    const Case cases[] = {
        {"an expected value changed",
         {{"sOld", "old"}},
         set("sOld", "theirs"),
         false,
         "sOld=theirs"},
        {"an expected value removed",
         {{"sOld", "old"}},
         [] { ASSERT_FALSE(HXRegistryAdmin::UnsetValue(kKey, "sOld").IsError()); },
         false,
         ""},
        {"a value expected missing added",
         {{"sNew", std::nullopt}},
         set("sNew", "theirs"),
         false,
         "sNew=theirs"},
        {"another value changed",
         {{"sOld", "old"}, {"sNew", std::nullopt}},
         set("sOther", "theirs"),
         true,
         "sOther=theirs"},
        {"an expected value written again as it was",
         {{"sOld", "old"}},
         set("sOld", "old"),
         true,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"sNew", "sOther"})
            ASSERT_FALSE(HXRegistryAdmin::UnsetValue(kKey, name).IsError());
        ASSERT_TRUE(HXPlatformInfo().setRegString(kKey, "sOld", "old"));
        FaultSystem system(Root());
        system.BeforeNextLock(c.otherWriter);
        bool replaced = false;
        CKoError error;
        {
            hxos::ScopedSystem scope(system);
            error = HXRegistryAdmin::SetValuesIf(kKey, c.expected,
                                                 {{"sOld", "mine"}, {"sNew", "mine"}}, &replaced);
        }
        const std::string after = ReadFile(SectionFile(kKey));
        if (c.goesAhead) {
            EXPECT_FALSE(error.IsError()) << error.AsString();
            EXPECT_TRUE(replaced);
            EXPECT_NE(after.find("sOld=mine"), std::string::npos) << after;
            EXPECT_NE(after.find("sNew=mine"), std::string::npos) << after;
        } else {
            EXPECT_EQ(error.ErrNo(), ECANCELED) << error.AsString();
            EXPECT_FALSE(replaced);
            EXPECT_EQ(after.find("mine"), std::string::npos) << after;
            EXPECT_NE(error.AsString().find("changed since it was read"), std::string::npos);
            // Named, never shown: the value may be a secret.
            EXPECT_EQ(error.AsString().find("theirs"), std::string::npos) << error.AsString();
        }
        EXPECT_NE(after.find(c.kept), std::string::npos) << after;
    }
}

// Another writer (or a planter) changes the lock name while this writer opened the
// lock file and waits for flock: the writer locks the file that the name holds
// once it has the lock, never a file that the name no longer holds.
TEST_F(RegistryConcurrency, AWriterLocksTheFileThatTheLockNameHoldsOnceItHasTheLock) {
    const std::string lock = SectionFile(kKey) + ".lock";
    const std::string kept = Scratch() + "/kept-link";
    const struct {
        const char* what;
        std::function<int()> change;
    } cases[] = {
        // The file keeps one link, elsewhere: only its ctime tells that it moved.
        {"the lock file retired, its other link left",
         [&] { return link(lock.c_str(), kept.c_str()) | unlink(lock.c_str()); }},
        {"a new lock file renamed over the name",
         [&] {
             const std::string fresh = lock + ".new";
             return close(open(fresh.c_str(), O_CREAT | O_WRONLY, 0600)) |
                    rename(fresh.c_str(), lock.c_str());
         }},
        {"a second link planted at the lock file",
         [&] { return link(lock.c_str(), kept.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(kept.c_str());
        ASSERT_TRUE(HXPlatformInfo().setRegString(kKey, "sValue", "before"));
        FaultSystem system(Root());
        system.BeforeNextLock([&] { ASSERT_EQ(c.change(), 0); });
        {
            hxos::ScopedSystem scope(system);
            EXPECT_TRUE(HXPlatformInfo().setRegString(kKey, "sValue", "after"));
        }
        EXPECT_EQ(std::count(system.Calls().begin(), system.Calls().end(), hxos::Call::kLock), 2);
        struct stat st;
        ASSERT_EQ(stat(lock.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
        std::string value;
        EXPECT_TRUE(HXPlatformInfo().getString(kKey, "sValue", &value));
        EXPECT_EQ(value, "after");
    }
}

}  // namespace
