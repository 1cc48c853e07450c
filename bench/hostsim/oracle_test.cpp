// The oracle's own rules, so that a mistake in them cannot pass for a healthy
// library: bench/host runs these before the host.

#include "Oracle.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "Files.h"
#include "Journal.h"
#include "SectionText.h"

namespace hostsim {
namespace {

struct ReadCase {
    const char* what;
    Nanos start;
    Nanos end;
    bool found;
    std::string value;
    Fault expected;
};

void ExpectVerdicts(const std::vector<WriteEvent>& writes, const std::vector<ReadCase>& reads) {
    const CellJudge judge(writes);
    for (const ReadCase& read : reads)
        EXPECT_EQ(FaultName(judge.Judge(read.start, read.end, read.found, read.value)),
                  std::string(FaultName(read.expected)))
            << read.what;
}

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

TEST(CellJudge, WritersOneAfterTheOther) {
    ExpectVerdicts(
        {{10, 20, true, "a"}, {30, 40, true, "b"}},
        {{"the older value after the newer was acknowledged", 45, 50, true, "a", Fault::kLost},
         {"the older value while the newer runs", 35, 50, true, "a", Fault::kNone},
         {"the newer value", 45, 50, true, "b", Fault::kNone}});
}

TEST(CellJudge, OverlappingWritersMayLandInEitherOrder) {
    ExpectVerdicts({{10, 40, true, "a"}, {20, 30, true, "b"}},
                   {{"the longer write's value", 50, 60, true, "a", Fault::kNone},
                    {"the shorter write's value", 50, 60, true, "b", Fault::kNone}});
}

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

TEST(CellJudge, ARepeatedValueCountsOnlyWhereItsOwnWriteCanBeLatest) {
    ExpectVerdicts({{10, 20, true, "0"}, {30, 40, true, "1"}, {50, 60, true, "0"}},
                   {{"the first 0 after the 1", 45, 48, true, "0", Fault::kLost},
                    {"the second 0 while it runs", 55, 58, true, "0", Fault::kNone}});
}

TEST(SectionText, ParsesWhatTheRegistryWritesAndNothingElse) {
    std::map<std::string, std::string> values;
    std::string problem;
    ASSERT_TRUE(ParseSection("a=1\nb=x\\ny\\\\z\n\\=n\\#=v=w\na=2\n", &values, &problem))
        << problem;
    EXPECT_EQ(values,
              (std::map<std::string, std::string>{{"a", "2"}, {"b", "x\ny\\z"}, {"=n#", "v=w"}}));
    EXPECT_TRUE(ParseSection("", &values, &problem));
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
        journal.Intent(3, "sName", "a value\nwith % and \xff");
        journal.Outcome("write-x", true, 100, 200);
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
    RemoveTree(directory);
}

}  // namespace
}  // namespace hostsim
