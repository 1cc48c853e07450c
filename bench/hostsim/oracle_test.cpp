// The oracle's own rules, so that a mistake in them cannot pass for a healthy
// library: bench/host runs these before the host.

#include "Oracle.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "Files.h"
#include "Journal.h"
#include "Plant.h"
#include "SectionText.h"
#include "ToolReads.h"

namespace hostsim {
namespace {

// One read of a cell: its window from start to end, whether the value was found and what it was,
// and the verdict the judge should give.
struct ReadCase {
    const char* what;
    Nanos start;
    Nanos end;
    bool found;
    std::string value;
    Fault expected;
};

// Builds one judge over the writes and compares fault names rather than values, so a failure
// prints readable names labelled with the case's text.
void ExpectVerdicts(const std::vector<WriteEvent>& writes, const std::vector<ReadCase>& reads) {
    const CellJudge judge(writes);
    for (const ReadCase& read : reads)
        EXPECT_EQ(FaultName(judge.Judge(read.start, read.end, read.found, read.value)),
                  std::string(FaultName(read.expected)))
            << read.what;
}

// A single acknowledged write of "a" from 10 to 20. A read that ends before the write begins
// cannot see "a" (phantom), a missing value after 20 is false missing, and an empty value is
// judged torn, as the start of "a".
TEST(CellJudge, OneWriter) {
    ExpectVerdicts({{10, 20, true, "a"}},
                   {{"missing before the write was acknowledged", 5, 15, false, "", Fault::kNone},
                    {"missing after it", 25, 30, false, "", Fault::kFalseMissing},
                    {"its value after it", 25, 30, true, "a", Fault::kNone},
                    {"its value while it runs", 15, 18, true, "a", Fault::kNone},
                    {"its value before it began", 5, 8, true, "a", Fault::kPhantom},
                    {"a value never meant", 25, 30, true, "b", Fault::kPhantom},
                    {"the start of its value", 25, 30, true, "", Fault::kTorn}});
}

// "b" is acknowledged at 40, so seeing "a" in 45 to 50 is lost; a read from 35 to 50 overlaps b's
// write and may still see "a".
TEST(CellJudge, WritersOneAfterTheOther) {
    ExpectVerdicts(
        {{10, 20, true, "a"}, {30, 40, true, "b"}},
        {{"the older value after the newer was acknowledged", 45, 50, true, "a", Fault::kLost},
         {"the older value while the newer runs", 35, 50, true, "a", Fault::kNone},
         {"the newer value", 45, 50, true, "b", Fault::kNone}});
}

// b's window from 20 to 30 lies inside a's from 10 to 40, so either write may have landed last.
TEST(CellJudge, OverlappingWritersMayLandInEitherOrder) {
    ExpectVerdicts({{10, 40, true, "a"}, {20, 30, true, "b"}},
                   {{"the longer write's value", 50, 60, true, "a", Fault::kNone},
                    {"the shorter write's value", 50, 60, true, "b", Fault::kNone}});
}

// The killed write closes at 15, before b begins at 20, so b is surely later and "a" is lost;
// closed at 25 it overlaps b and may have landed after it.
TEST(CellJudge, UnacknowledgedWritesMayOrMayNotHaveLanded) {
    // Killed at 15, before the next write began; killed at 25, while it ran.
    ExpectVerdicts(
        {{10, 15, false, "a"}, {20, 30, true, "b"}},
        {{"a killed write's value after a later write", 35, 40, true, "a", Fault::kLost}});
    ExpectVerdicts(
        {{10, 25, false, "a"}, {20, 30, true, "b"}},
        {{"a killed write's value when it overlapped", 35, 40, true, "a", Fault::kNone}});
    ExpectVerdicts({{10, 20, false, "a"}},
                   {{"missing after a failed write", 25, 30, false, "", Fault::kNone},
                    {"a failed write's value", 25, 30, true, "a", Fault::kNone}});
}

// The read from 45 to 48 falls after "1" was acknowledged and before the second "0" began, so only
// the first "0" could explain it: lost.
TEST(CellJudge, ARepeatedValueCountsOnlyWhereItsOwnWriteCanBeLatest) {
    ExpectVerdicts({{10, 20, true, "0"}, {30, 40, true, "1"}, {50, 60, true, "0"}},
                   {{"the first 0 after the 1", 45, 48, true, "0", Fault::kLost},
                    {"the second 0 while it runs", 55, 58, true, "0", Fault::kNone}});
}

// wentBack holds the indices, within reads, of the reads the history should flag.
struct HistoryCase {
    const char* what;
    std::vector<WriteEvent> writes;
    std::vector<ReadEvent> reads;
    std::vector<size_t> wentBack;
};

// Each case's reads are listed in order; the expected indices mark a read that shows an older
// state than a read completed before it began.
TEST(CellJudge, AReadMayNotGoBackBehindAnEarlierCompletedRead) {
    const WriteEvent a{10, 20, true, "a", 1};
    const WriteEvent b{30, 40, true, "b", 1};
    // In the first case "b" is seen by 34 and then "a" from 35; in the last, "1" is seen by 34, so
    // the old "0" seen at 35 is replaced while the new "0" has not begun until 50.
    const HistoryCase cases[] = {
        {"b seen while it was written, then the older a",
         {a, b},
         {{32, 34, true, "b", 2}, {35, 36, true, "a", 3}},
         {1}},
        {"a missing value after a value was seen",
         {{10, 20, false, "a", 1}},
         {{12, 14, true, "a", 2}, {15, 16, false, "", 3}},
         {1}},
        {"the reads overlap: either order is possible",
         {a, b},
         {{32, 36, true, "b", 2}, {35, 37, true, "a", 3}},
         {}},
        {"a seen, then b, then b again",
         {a, b},
         {{25, 26, true, "a", 2}, {32, 34, true, "b", 3}, {41, 42, true, "b", 2}},
         {}},
        {"writes that overlap may land in either order",
         {{10, 40, true, "a", 1}, {20, 30, true, "b", 4}},
         {{25, 26, true, "b", 2}, {27, 28, true, "a", 3}, {29, 31, true, "b", 2}},
         {}},
        {"a repeated value: the old 0 was replaced, the new one not yet begun",
         {{10, 20, true, "0", 1}, {30, 40, true, "1", 1}, {50, 60, true, "0", 1}},
         {{32, 34, true, "1", 2}, {35, 36, true, "0", 3}, {61, 62, true, "0", 2}},
         {1}},
    };
    // The judge is rebuilt per case from that case's writes alone.
    for (const HistoryCase& test : cases) {
        const CellJudge judge(test.writes);
        EXPECT_EQ(judge.WentBack(test.reads), test.wentBack) << test.what;
        // Each read alone passes: only the history shows the fault.
        for (const ReadEvent& read : test.reads)
            EXPECT_EQ(judge.Judge(read.start, read.end, read.found, read.value), Fault::kNone)
                << test.what;
    }
}

// A history from journals written by hand (an intent's time is its own field here,
// not the clock's), loaded as if their processes had ended at 1000.
class Journals : public testing::Test {
  protected:
    // mkdtemp fills in the XXXXXX of m_directory in place; the 32-byte buffer holds the
    // 26-character template and its terminator.
    void SetUp() override { ASSERT_NE(mkdtemp(m_directory), nullptr); }
    void TearDown() override { lreptest::RemoveTree(m_directory); }

    // Each call loads one more journal into the same history, with its process taken to have ended
    // at 1000.
    void Add(const std::string& name, const std::string& text) {
        const std::string path = std::string(m_directory) + "/" + name;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Load reads it.
        std::ofstream(path) << text;
        m_history.Load(path, 1000);
    }

    char m_directory[32] = "/tmp/lrep-host-test.XXXXXX";
    History m_history;
    Findings m_findings;
};

// The writer's own read from 12 to 14 overlaps only its own write, while the reader's from 15 to
// 18 overlaps another process's write, so one of the four reads counts as overlapping.
TEST_F(Journals, AReadIsCountedOnceAndOverlapsOnlyAnotherProcesssWrite) {
    Add("writer",
        "W 1 =nCHKPTNUM =a 10\nA write 1 10 20\n"
        "R read 1 =nCHKPTNUM 1 =a 12 14\n");
    // The missing read at 30 is both false missing and a step back behind the "a" seen at 15 to
    // 18, yet it is counted only once.
    Add("reader",
        "R read 1 =nCHKPTNUM 1 =a 15 18\n"
        // Missing after the write was acknowledged, and after a was seen: counted
        // once, as false missing.
        "R read 1 =nCHKPTNUM 0 = 30 31\n"
        "R read 1 =nCHKPTNUM 1 =a 40 41\n");
    CheckReads(m_history, &m_findings);
    EXPECT_EQ(m_findings.faults.falseMissing, 1);
    EXPECT_EQ(m_findings.faults.Total(), 1);
    EXPECT_EQ(m_findings.firstFault, 30);
    EXPECT_EQ(m_findings.reads, 4);
    EXPECT_EQ(m_findings.readsOverlapping, 1);
}

// "b" is seen by 34 while its write runs, then "a" from 35, so the second read goes back, and 35
// is the first fault.
TEST_F(Journals, AReadGoingBackIsCounted) {
    Add("writer", "W 1 =nCHKPTNUM =a 10\nA write 1 10 20\nW 1 =nCHKPTNUM =b 30\nA write 1 30 40\n");
    Add("reader", "R read 1 =nCHKPTNUM 1 =b 32 34\nR read 1 =nCHKPTNUM 1 =a 35 36\n");
    CheckReads(m_history, &m_findings);
    EXPECT_EQ(m_findings.faults.wentBack, 1);
    EXPECT_EQ(m_findings.faults.Total(), 1);
    EXPECT_EQ(m_findings.firstFault, 35);
}

// Each job stands for one block-size level, with its expected size. After the client level is
// removed at 100, job 3 should answer the default 65536.
TEST_F(Journals, EveryBlockSizeLevelAnswersAndASkippedLevelIsCaught) {
    Expectations expected;
    expected.blockSize = {{0, {69632, BlockSizeLevel::kVolume}},
                          {1, {94208, BlockSizeLevel::kApplication}},
                          {2, {204800, BlockSizeLevel::kAppType}},
                          {3, {131072, BlockSizeLevel::kClient}}};
    // The same table, except job 3, which falls back to the default once the client level is gone.
    expected.blockSizeWithoutClientLevel = expected.blockSize;
    expected.blockSizeWithoutClientLevel[3] = {65536, BlockSizeLevel::kDefault};
    expected.clientLevelRemovedAt = 100;
    Add("agent",
        "B 0 69632 1 10 11\nB 1 94208 0 10 11\nB 2 204800 0 10 11\nB 3 131072 0 10 11\n"
        "B 3 65536 0 110 111\n"
        // The application-type level skipped: the client level's size.
        "B 2 131072 0 20 21\n"
        // The client level's size after it was removed.
        "B 3 131072 0 120 121\n");
    CheckObservations(m_history, expected, true, &m_findings);
    for (int level = 0; level < kBlockSizeLevels; ++level)
        EXPECT_EQ(m_findings.blockSizeAnswers[level], 1)
            << LevelName(static_cast<BlockSizeLevel>(level));
    // The two faulty answers are job 2 at 20 with the client level's size and job 3 at 120 with
    // the removed level's size; the earlier, 20, is the first fault.
    EXPECT_EQ(m_findings.faults.Total(), 2);
    EXPECT_EQ(m_findings.firstFault, 20);
}

// The expected prefix shows that the cut falls inside the checkpoint value, after "524".
TEST_F(Journals, TheTornWritePlantIsCaught) {
    const std::string whole = "sJOBID=5000001\nnCHKPTNUM=524301\n";
    const std::string torn = whole.substr(0, TornLength(whole));
    EXPECT_EQ(torn, "sJOBID=5000001\nnCHKPTNUM=524");
    Add("agent", "W 0 =sJOBID =5000001 10\nW 0 =nCHKPTNUM =524301 10\nA write 1 10 20\n");
    Snapshot snapshot;
    // The snapshot is taken at 50, after the write was acknowledged at 20, so the section should
    // hold the whole text.
    snapshot.at = 50;
    snapshot.sections["job0.properties"] = torn;
    CheckSnapshot(m_history, snapshot, {{0, "job0.properties"}}, &m_findings);
    EXPECT_EQ(m_findings.faults.torn, 1);
    // As the registry's lenient parser reads it back: the value's first half.
    EXPECT_EQ(
        CellJudge(m_history.Cells().at(CellKey(0, "nCHKPTNUM")).writes).Judge(60, 61, true, "524"),
        Fault::kTorn);
}

// The same job as seen through the three commands' JSON. Fields outside the shown values, such as
// size and vol_guid, are ignored. Null or absent ones read as missing, and the large byte count
// comes through as its exact decimal text.
TEST_F(Journals, TheOperatorsShownValuesAreReadsAndAStaleOneIsCaught) {
    const std::string key = "~ServiceBay/LREP/App_3/59/1003/m";
    const std::string list = R"({"jobs": [{"section": ")" + key +
                             R"(", "checkpoint": 7, "force_full": null, "bytes_sent": 4294967296,
        "snap_path": "/dev/mapper/s", "db_path": null, "job_id": 4000001, "size": 90}]})";
    const std::string show = R"({"job_section": ")" + key + R"(", "settings": {"chkpt": 7,
        "force_full": null, "bytes_sent": 4294967296, "snap_path": "/dev/mapper/s",
        "db_path": null, "job_id": 4000001, "vol_guid": "g"}})";
    // The ".../sub" section's key was never learned from a job show, so its "9" is passed over;
    // force_full and db_path are not exported and read as missing.
    const std::string exported = R"({"lreputil_export": 1, "sections": [{"key": ")" + key +
                                 R"(", "values": [{"name": "nCHKPTNUM", "value": "7"},
        {"name": "sTotalBytesSent", "value": "4294967296"}, {"name": "sSNAP_PATH",
        "value": "/dev/mapper/s"}, {"name": "sJOBID", "value": "4000001"}]},
        {"key": "~ServiceBay/LREP/App_3/59/1003/m/sub", "values": [{"name": "nCHKPTNUM",
        "value": "9"}]}]})";
    const std::map<std::string, std::string> expected = {{"nCHKPTNUM", "7"},
                                                         {"bFORCEFULL", "missing"},
                                                         {"sTotalBytesSent", "4294967296"},
                                                         {"sSNAP_PATH", "/dev/mapper/s"},
                                                         {"sDB_PATH", "missing"},
                                                         {"sJOBID", "4000001"}};
    ToolReads tool;
    // A row of a job whose section no job show told yet is passed over.
    EXPECT_TRUE(tool.Parse("job list", -1, list).empty());
    const std::vector<ShownRead> shown = tool.Parse("job show", 3, show);
    // The key now belongs to job 3, so an export asked for job 4 yields nothing.
    EXPECT_TRUE(tool.Parse("export", 4, exported).empty()) << "another job's section";
    // Output that is not JSON yields no reads and leaves the key already learned.
    EXPECT_TRUE(tool.Parse("job show", 3, "not json").empty());
    // The agent's "8" is acknowledged at 40, so every "7" shown in 50 to 60 is lost.
    Add("agent", "W 3 =nCHKPTNUM =7 10\nA write 1 10 20\nW 3 =nCHKPTNUM =8 30\nA write 1 30 40\n");
    const CellJudge judge(m_history.Cells().at(CellKey(3, "nCHKPTNUM")).writes);
    // All three commands must give job 3 the same six values.
    for (const std::vector<ShownRead>& reads :
         {shown, tool.Parse("job list", -1, list), tool.Parse("export", 3, exported)}) {
        std::map<std::string, std::string> values;
        for (const ShownRead& read : reads) {
            EXPECT_EQ(read.job, 3);
            values[read.name] = read.found ? read.value : "missing";
            // Shown after the 8 was acknowledged: the 7 is lost.
            if (read.name == "nCHKPTNUM") {
                EXPECT_EQ(judge.Judge(50, 60, read.found, read.value), Fault::kLost);
            }
        }
        EXPECT_EQ(values, expected);
    }
}

TEST(SectionText, ParsesWhatTheRegistryWritesAndNothingElse) {
    std::map<std::string, std::string> values;
    std::string problem;
    // "a" appears twice and keeps "2". The escapes are "\n" and "\\" in the value, and "\=" and
    // "\#" in the name.
    ASSERT_TRUE(ParseSection("a=1\nb=x\\ny\\\\z\n\\=n\\#=v=w\na=2\n", &values, &problem))
        << problem;
    EXPECT_EQ(values,
              (std::map<std::string, std::string>{{"a", "2"}, {"b", "x\ny\\z"}, {"=n#", "v=w"}}));
    EXPECT_TRUE(ParseSection("", &values, &problem));
    // These fail in order: no final newline, a last line cut, no '=', an empty name, an unknown
    // escape, a backslash ending the line, a blank line and a comment.
    for (const char* torn :
         {"a=1", "a=1\nb", "no value\n", "=v\n", "a=\\q\n", "a=x\\\n", "\n", "# note\n"})
        EXPECT_FALSE(ParseSection(torn, &values, &problem)) << torn;
}

TEST(History, ReadsBackWhatTheJournalWrote) {
    char directory[] = "/tmp/lrep-host-test.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string path = std::string(directory) + "/agent";
    {
        Journal journal(path);
        ASSERT_TRUE(journal.IsOpen());
        // Text with a newline, a percent sign and a non-ASCII byte must come back unchanged.
        journal.Intent(3, "sName", "a value\nwith % and \xff");
        journal.Outcome("write-x", true, 100, 200);
        // This intent is left without an outcome, as if its process had been killed while writing.
        journal.Intent(3, "sName", "");
        journal.Read("read-x", 3, "sName", false, "", 300, 400);
        journal.Usage(7, 1234, 256);
    }
    History history;
    history.Load(path, 500);
    const Cell& cell = history.Cells().at(CellKey(3, "sName"));
    ASSERT_EQ(cell.writes.size(), 2u);
    EXPECT_EQ(cell.writes[0].value, "a value\nwith % and \xff");
    EXPECT_TRUE(cell.writes[0].acked);
    EXPECT_EQ(cell.writes[0].end, 200);
    // Open when its process ended: closed then, unacknowledged.
    EXPECT_FALSE(cell.writes[1].acked);
    EXPECT_EQ(cell.writes[1].end, 500);
    ASSERT_EQ(cell.reads.size(), 1u);
    EXPECT_FALSE(cell.reads[0].found);
    EXPECT_EQ(history.Usages().at(0).lastFds, 7);
    EXPECT_EQ(history.BadRecords(), 0);
    EXPECT_EQ(history.CallsBetween(0, 1000), 2);

    // A record cut by a kill, the journal's last, is left out.
    {
        std::ofstream cut(path, std::ios::app);
        cut << "R read-x 3 =sName 1 =a";
    }
    history.Load(path, 600);
    EXPECT_EQ(history.Cells().at(CellKey(3, "sName")).reads.size(), 1u);
    EXPECT_EQ(history.BadRecords(), 0);
    lreptest::RemoveTree(directory);
}

}  // namespace
}  // namespace hostsim
