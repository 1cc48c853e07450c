/*
 * Tests how a job's lookup of nLREPBlockSize picks its value. A value at the volume level is
 * rounded to the nearest multiple of 4096. Otherwise the lookup falls through the application-id,
 * application-type and client levels to 65536, and each level that misses adds a message to the
 * returned error. The fixture builds jobs of four kinds and writes values straight into the
 * section files those kinds map to. Each case clears the log before the call and reads it
 * afterwards.
 */
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/LREPUtils.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "TestRegistry.h"

namespace {

// The messages in the order the levels miss: a lookup that finds its value at level n carries the
// first n-1 of them.
const std::vector<std::string> kMissMessages = {
    "1. Unable to get the \"nLREPBlockSize\" setting at volume level will go to appid level. ",
    "2. Unable to get the \"nLREPBlockSize\" setting at AppID level will go to apptype level. ",
    "3. Unable to get the \"nLREPBlockSize\" setting at AppType level will go to Client level. ",
    "4. Unable to get the \"nLREPBlockSize\" setting at Client level will set the default "
    "value[65536]. ",
};

// A job of application type 33, application 57 on /data/vol1 (held as datavol1),
// and where its four block-size levels live, relative to the focus directory.
struct JobKind {
    const char* name;
    unsigned long copyId;
    unsigned long clientId;
    bool isVirtual;
    std::vector<std::string> levelSections;  // levels 1 to 4
};

// With a copy id, the section name holds it after "App_", or after the client id for a virtual
// client ("App1021_7"). Without one, the application type takes its place. Level 4 is the same
// section for every kind.
const JobKind kJobKinds[] = {
    {"physical, no copy id",
     0,
     0,
     false,
     {"ServiceBay/LREP/App_33/57/datavol1", "ServiceBay/LREP/App_33/57", "ServiceBay/LREP/App_33",
      "ServiceBay/LREP"}},
    {"physical with an id, copy id 7",
     7,
     1021,
     false,
     {"ServiceBay/LREP/App_7/33/57/datavol1", "ServiceBay/LREP/App_7/33/57",
      "ServiceBay/LREP/App_7/33", "ServiceBay/LREP"}},
    {"virtual, copy id 7",
     7,
     1021,
     true,
     {"ServiceBay/LREP/App1021_7/33/57/datavol1", "ServiceBay/LREP/App1021_7/33/57",
      "ServiceBay/LREP/App1021_7/33", "ServiceBay/LREP"}},
    {"virtual, no copy id",
     0,
     1021,
     true,
     {"ServiceBay/LREP/App1021_33/57/datavol1", "ServiceBay/LREP/App1021_33/57",
      "ServiceBay/LREP/App1021_33", "ServiceBay/LREP"}},
};

class BlockSizeTest : public RegistryTest {
  protected:
    // Sets the client's kind before the job is built, so a virtual kind gets the client-id
    // sections; every other identifier is the same for all kinds.
    LREPUtils MakeJob(const JobKind& kind) const {
        SetClientKind(kind.clientId, kind.isVirtual);
        return LREPUtils(kind.copyId, 33, 57, "/data/vol1", "", 4711, kind.clientId, "guid57");
    }

    // Writes the value straight into the section file that a level maps to, so
    // that a wrong key text cannot find it.
    void Plant(const std::string& section, const std::string& value) const {
        // The file is the level's section under the focus directory plus ".properties", holding
        // the one value line.
        const std::string file = FocusPath(section) + ".properties";
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        WriteFile(file, "nLREPBlockSize=" + value + "\n");
    }

    // Removes every planted level so that no value from the previous case can answer.
    void ForgetLevels() const { RemoveTree(FocusPath("ServiceBay")); }
};

TEST_F(BlockSizeTest, VolumeLevelValueIsRoundedToNearest4K) {
    struct Case {
        const char* stored;
        unsigned int size;
        bool rounded;
    };
    // Nearest means ties go up: "100000" lies between 98304 (24*4096) and 102400, 1696 from the
    // first and 2400 from the second, so it gives 98304. "2048" gives 4096, but "2047" would round
    // to 0 and gets 65536 instead. Negative text wraps as unsigned: "-2049" and "-4096" both give
    // 4294963200, that is 2^32-4096. "0" stays 0 and logs no rounding line.
    const Case cases[] = {
        {"131072", 131072u, false},
        {"4096", 4096u, false},
        {"0", 0u, false},
        {"100000", 98304u, true},
        {"2048", 4096u, true},
        {"2047", 65536u, true},
        {"1", 65536u, true},
        {"6143", 4096u, true},
        {"6144", 8192u, true},
        {"-1", 65536u, true},
        {"-2048", 65536u, true},
        {"-2049", 4294963200u, true},
        {"-4096", 4294963200u, false},
        {"-5000", 4294963200u, true},
        {"2147483647", 2147483648u, true},
    };
    const JobKind& physical = kJobKinds[0];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        LREPUtils job = MakeJob(physical);
        Plant(physical.levelSections[0], c.stored);
        ClearLog();
        // A value no case expects, so an unwritten output would show.
        unsigned int size = 12345;
        const CKoError result = job.GetLREPBlockSize(size);
        EXPECT_FALSE(result.IsError());
        EXPECT_EQ(size, c.size);
        // The log prints the size as an int, so 4294963200 appears as -4096 and 2147483648 as a
        // negative number.
        const std::string roundingLine = "Got nLREPBlockSize :[" + std::string(c.stored) +
                                         "] from Reg, it must be multiple of 4096 , "
                                         "Modified\\Nearest 4K multiple nLREPBlockSize :[" +
                                         std::to_string(static_cast<int>(c.size)) + "]";
        const std::string log = LogText();
        EXPECT_EQ(log.find(roundingLine) != std::string::npos, c.rounded) << log;
        EXPECT_EQ(log.find("it must be multiple") != std::string::npos, c.rounded) << log;
        EXPECT_NE(log.find("[GetLREPBlockSize] Got nLREPBlockSize :[" +
                           std::to_string(static_cast<int>(c.size)) +
                           "] from Registry , debug msg:[Success]"),
                  std::string::npos)
            << log;
    }
}

TEST_F(BlockSizeTest, MostSpecificLevelWinsAndEveryMissIsRecorded) {
    for (const JobKind& kind : kJobKinds) {
        // Level 5 stands for "no level holds the value".
        for (size_t level = 1; level <= 5; ++level) {
            SCOPED_TRACE(std::string(kind.name) + ", level " + std::to_string(level));
            ForgetLevels();
            LREPUtils job = MakeJob(kind);
            // Plants 8192*n at each level n from `level` to 4. For level 3, that is 24576 at level
            // 3 and 32768 at level 4, and the result must be 24576: the more specific level wins.
            for (size_t planted = level; planted <= 4; ++planted)
                Plant(kind.levelSections[planted - 1], std::to_string(8192 * planted));
            ClearLog();
            unsigned int size = 0;
            const CKoError result = job.GetLREPBlockSize(size);
            EXPECT_EQ(size, level <= 4 ? 8192u * level : 65536u);
            // Any miss before the hit makes the result an error with number 61, even though a
            // value was found.
            EXPECT_EQ(result.IsError(), level > 1);
            EXPECT_EQ(result.ErrNo(), level > 1 ? 61 : 0);
            const std::vector<std::string> expected(kMissMessages.begin(),
                                                    kMissMessages.begin() + (level - 1));
            EXPECT_EQ(result.Messages(), expected);
            EXPECT_NE(LogText().find("Got nLREPBlockSize :[" + std::to_string(size) +
                                     "] from Registry , debug msg:[" + result.AsString() + "]"),
                      std::string::npos)
                << LogText();
        }
    }
}

TEST_F(BlockSizeTest, LevelKeysAreTheTriedKeys) {
    for (const JobKind& kind : kJobKinds) {
        SCOPED_TRACE(kind.name);
        LREPUtils job = MakeJob(kind);
        // Level 1 is the job's own section; GetLREPBlockSizeLevelKey answers only levels 2 to 4
        // and gives "" outside them, and its level-4 key is written with a backslash.
        EXPECT_EQ(job.GetRegSection(nullptr), "~" + kind.levelSections[0]);
        EXPECT_EQ(job.GetLREPBlockSizeLevelKey(2), "~" + kind.levelSections[1]);
        EXPECT_EQ(job.GetLREPBlockSizeLevelKey(3), "~" + kind.levelSections[2]);
        EXPECT_EQ(job.GetLREPBlockSizeLevelKey(4), "~ServiceBay\\LREP");
        EXPECT_EQ(job.GetLREPBlockSizeLevelKey(1), "");
        EXPECT_EQ(job.GetLREPBlockSizeLevelKey(5), "");
    }
}

// Nothing is planted, so all four levels miss and the result is an error.
TEST_F(BlockSizeTest, ErrorCarriesTheOperationsLocation) {
    LREPUtils job = MakeJob(kJobKinds[0]);
    unsigned int size = 0;
    const CKoError result = job.GetLREPBlockSize(size);
    EXPECT_NE(result.AsString().find("LREPUtils"), std::string::npos);
    EXPECT_NE(result.AsString().find("CKoError LREPUtils::GetLREPBlockSize(unsigned int&)"),
              std::string::npos);
}

// The misses' result is the same value on every call: what one caller adds to the
// result it got is its own, on this thread or another.
TEST_F(BlockSizeTest, MissesResultIsEachCallersOwn) {
    LREPUtils job = MakeJob(kJobKinds[0]);
    unsigned int size = 0;
    CKoError mine = job.GetLREPBlockSize(size);
    mine.Push(FXCodeLocation("test", "caller", 1), "the caller's own message");
    // The other thread pushes onto its own copy; the next call must still return exactly the four
    // miss messages.
    std::thread other([&job] {
        unsigned int otherSize = 0;
        CKoError theirs = job.GetLREPBlockSize(otherSize);
        theirs.Push(FXCodeLocation("test", "other", 2), "another caller's message");
    });
    other.join();
    const CKoError next = job.GetLREPBlockSize(size);
    EXPECT_EQ(next.Messages(),
              std::vector<std::string>(kMissMessages.begin(), kMissMessages.end()));
    EXPECT_EQ(mine.Messages().back(), "the caller's own message");
    EXPECT_EQ(next.ErrNo(), 61);
}

TEST_F(BlockSizeTest, IncompleteIdentityMissesTheVolumeLevelOnly) {
    const JobKind& physical = kJobKinds[0];
    // An empty volume path: only the volume level misses, and the application-id level's 16384 is
    // found unrounded.
    LREPUtils job(0, 33, 57, "", "", 4711, 0, "guid57");
    Plant(physical.levelSections[1], "16384");
    unsigned int size = 0;
    const CKoError result = job.GetLREPBlockSize(size);
    EXPECT_EQ(size, 16384u);
    EXPECT_EQ(result.ErrNo(), 61);
    EXPECT_EQ(result.Messages(), std::vector<std::string>{kMissMessages[0]});
}

}  // namespace
