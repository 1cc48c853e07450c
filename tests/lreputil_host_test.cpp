// The tool's host pieces called directly, without a command line: what they decode
// and carry must hold whatever command uses them.

#include <gtest/gtest.h>
#include <lreputils/EvDebug.h>
#include <lreputils/HXPlatformSettings.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "LogReader.h"
#include "SnapshotDiff.h"
#include "Text.h"

TEST(LreputilHostText, Base64CarriesEveryByteAndReadsOneFormOnly) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
    for (size_t length = 0; length <= every.size(); length += 1 + length / 3) {
        const std::string bytes = every.substr(every.size() - length);
        EXPECT_EQ(FromBase64(Base64(bytes)), bytes) << length;
    }
    EXPECT_EQ(Base64("\xff\xfe"), "//4=");
    for (const char* bad : {"A", "AB=C", "A===", "QQ=", "QR==", "Q!==", "QQ==QQ=="})
        EXPECT_EQ(FromBase64(bad), std::nullopt) << bad;
}

TEST(LreputilHostText, Utf8IsTheWellFormedKindOnly) {
    for (const char* good : {"", "plain", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"})
        EXPECT_TRUE(IsUtf8(good)) << good;
    for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
        EXPECT_FALSE(IsUtf8(bad)) << bad;
}

TEST(LreputilHostText, BackslashEscapingKeepsEachLineAndCellWhole) {
    EXPECT_EQ(BackslashEscaped("a\tb\nc\rd\\e\"f", "\t\n\r"), "a\\tb\\nc\\rd\\\\e\"f");
    EXPECT_EQ(BackslashEscaped("q\"\n\\", "\"\n"), "q\\\"\\n\\\\");
}

TEST(LreputilHostSnapshotDiff, NamesEachSectionAndValueThatDiffers) {
    const Snapshot a = {{"~Same", {{"v", "1"}}},
                        {"~Gone", {{"v", "1"}}},
                        {"~Edited", {{"x", "1"}, {"y", "2"}, {"x", "3"}}}};
    const Snapshot b = {{"~Edited", {{"x", "3"}, {"z", ""}}}, {"~Same", {{"v", "1"}}}};
    EXPECT_EQ(DiffSnapshots(a, b), Json::parse(R"([
        {"key": "~Edited", "change": "changed", "values": [
            {"name": "y", "change": "removed", "a": "2", "b": null},
            {"name": "z", "change": "added", "a": null, "b": ""}]},
        {"key": "~Gone", "change": "removed", "values": [
            {"name": "v", "change": "removed", "a": "1", "b": null}]}])"));
    EXPECT_TRUE(DiffSnapshots(b, b).empty());
}

TEST(LreputilHostLogReader, ReadsTheLogsLinesAndOnlyThem) {
    const std::optional<LogEntry> tagged =
        ParseLogLine("2026-12-13 09:00:00.000001 pid=12 tid=13 job=-1 lvl=7 [F] text [x] = y");
    ASSERT_TRUE(tagged.has_value());
    EXPECT_EQ(tagged->time, "2026-12-13 09:00:00.000001");
    EXPECT_EQ((std::vector<long long>{tagged->pid, tagged->tid, tagged->jobId}),
              (std::vector<long long>{12, 13, -1}));
    EXPECT_EQ(tagged->level, 7);
    EXPECT_EQ(tagged->function, "F");
    EXPECT_EQ(tagged->message, "text [x] = y");
    for (const char* other :
         {"", "continued text", "2026-12-13 09:00:00 pid=1 tid=1 job=1 lvl=1 no microseconds",
          "2026-12-13 09:00:00.000001 pid=1 tid=1 job=x lvl=1 bad job",
          "2026-12-13 09:00:00.000001 pid=1 tid=1 job=1 lvl=1"})
        EXPECT_FALSE(ParseLogLine(other).has_value()) << other;
}

// The reader keeps up with the writer: what the library's log writes, it decodes.
TEST(LreputilHostLogReader, ReadsWhatTheLibrarysLogWrites) {
    char dir[] = "/tmp/lreputil-log-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/agent.log";
    const std::string sink = HXPlatformSettings::logFile();
    const int level = HXPlatformSettings::logLevel();
    ASSERT_TRUE(HXPlatformSettings::setLogFile(path));
    HXPlatformSettings::setLogLevel(9);
    EvDebug log;
    log.DebugLvl("GetVolumeGUID", 7, 4711LL, "volume [%s] has no GUID", "/data");
    log.debugLvl(-1, 4712LL, "without a function");
    HXPlatformSettings::setLogLevel(level);
    HXPlatformSettings::setLogFile(sink);

    std::ifstream in(path);
    std::vector<LogEntry> entries;
    for (std::string line; std::getline(in, line);) {
        const std::optional<LogEntry> entry = ParseLogLine(line);
        ASSERT_TRUE(entry.has_value()) << line;
        entries.push_back(*entry);
    }
    unlink(path.c_str());
    rmdir(dir);
    ASSERT_EQ(entries.size(), 2u);
    for (const LogEntry& entry : entries) {
        EXPECT_EQ(entry.pid, getpid());
        EXPECT_EQ(entry.tid, syscall(SYS_gettid));
    }
    EXPECT_EQ(entries[0].jobId, 4711);
    EXPECT_EQ(entries[0].level, 7);
    EXPECT_EQ(entries[0].function, "GetVolumeGUID");
    EXPECT_EQ(entries[0].message, "volume [/data] has no GUID");
    EXPECT_EQ(entries[1].jobId, 4712);
    EXPECT_EQ(entries[1].level, -1);
    EXPECT_EQ(entries[1].function, "");
    EXPECT_EQ(entries[1].message, "without a function");
}
