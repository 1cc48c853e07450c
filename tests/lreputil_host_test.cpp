// The tool's host pieces called directly, without a command line: what they decode
// and carry must hold whatever command uses them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lreputils/EvDebug.h>
#include <lreputils/HXPlatformSettings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "LogReader.h"
#include "RegistryTree.h"
#include "SnapshotDiff.h"
#include "Text.h"

// Each length takes the last bytes of the 256-byte table, so every run ends at byte 255. Lengths
// grow by about a third each step (0, 1, 2, 3, 5, 7, 10, …, 205), which covers each remainder
// modulo 3 and so each padding case.
TEST(LreputilHostText, Base64CarriesEveryByteAndReadsOneFormOnly) {
    std::string every;
    for (int byte = 0; byte < 256; ++byte) every += static_cast<char>(byte);
    for (size_t length = 0; length <= every.size(); length += 1 + length / 3) {
        const std::string bytes = every.substr(every.size() - length);
        std::string decoded;
        EXPECT_FALSE(FromBase64(Base64(bytes), &decoded).IsError()) << length;
        EXPECT_EQ(decoded, bytes) << length;
    }
    // 0xff 0xfe are the 16 bits 11111111 11111110, which split into the six-bit groups 63, 63 and
    // 56 (zero-filled). Those encode as "//4", and one "=" fills the missing fourth character.
    EXPECT_EQ(Base64("\xff\xfe"), "//4=");
    // Each bad input breaks one rule of the single accepted form: a length that is not a multiple
    // of four, padding in the middle, too much padding, missing padding, nonzero unused bits in
    // "R", a character outside the alphabet, and data after padding.
    for (const char* bad : {"A", "AB=C", "A===", "QQ=", "QR==", "Q!==", "QQ==QQ=="}) {
        std::string decoded;
        EXPECT_EQ(FromBase64(bad, &decoded).ErrNo(), EINVAL) << bad;
    }
}

TEST(LreputilHostText, Utf8IsTheWellFormedKindOnly) {
    for (const char* good : {"", "plain", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"})
        EXPECT_TRUE(IsUtf8(good)) << good;
    // Rejected, in order: a byte that never occurs in UTF-8, an overlong form, a surrogate, a code
    // point past the Unicode range, and a sequence cut short.
    for (const char* bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"})
        EXPECT_FALSE(IsUtf8(bad)) << bad;
}

TEST(LreputilHostText, BackslashEscapingKeepsEachLineAndCellWhole) {
    // The second argument chooses which characters are escaped, while the backslash is escaped in
    // both calls. So the quote passes through in the first call and is escaped in the second.
    EXPECT_EQ(BackslashEscaped("a\tb\nc\rd\\e\"f", "\t\n\r"), "a\\tb\\nc\\rd\\\\e\"f");
    EXPECT_EQ(BackslashEscaped("q\"\n\\", "\"\n"), "q\\\"\\n\\\\");
}

// What a terminal is shown: no control byte, no byte a terminal could take for one,
// and nothing that two different texts share.
TEST(LreputilHostText, TerminalTextEscapesEveryControlAndReadsBackOneWay) {
    // A literal backslash is doubled so the text "\n" cannot read back as an escaped newline. BEL
    // shows as \a. Well-formed UTF-8 stays as it is, but the two-byte C1 CSI is escaped like any
    // control. A malformed sequence is escaped byte by byte.
    const std::pair<std::string, std::string> cases[] = {
        {"plain, \xc3\xa9t\xc3\xa9 \xe2\x82\xac", "plain, \xc3\xa9t\xc3\xa9 \xe2\x82\xac"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\a"},
        {"\x1b[2J\r\t\n\b\v\f", "\\x1b[2J\\r\\t\\n\\b\\v\\f"},
        {std::string("\0\x01\x7f", 3), "\\x00\\x01\\x7f"},
        {"\\n", "\\\\n"},
        {"\xc2\x9b"
         "31m \xc2\xa0",
         "\\xc2\\x9b"
         "31m \xc2\xa0"},  // C1 CSI; a no-break space
        {"\xff\xe2\x82", "\\xff\\xe2\\x82"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(TerminalText(text), shown) << shown;
    // Extra characters named in the second argument are escaped as well, here the quote.
    EXPECT_EQ(TerminalText("say \"hi\"\n", "\""), "say \\\"hi\\\"\\n");
    // A single byte of 0x80 or above is never well-formed UTF-8 alone, so every one of the 256
    // inputs must come out as printable ASCII only.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string shown = TerminalText(std::string(1, static_cast<char>(byte)));
        for (const char c : shown) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << byte << ": " << shown;
    }
}

TEST(LreputilHostSnapshotDiff, NamesEachSectionAndValueThatDiffers) {
    // ~Edited holds x twice in a. The expected diff reports no change for x, which fits a's later
    // value 3 being the one compared with b's 3.
    const Snapshot a = {{"~Same", {{"v", "1"}}},
                        {"~Gone", {{"v", "1"}}},
                        {"~Edited", {{"x", "1"}, {"y", "2"}, {"x", "3"}}}};
    const Snapshot b = {{"~Edited", {{"x", "3"}, {"z", ""}}}, {"~Same", {{"v", "1"}}}};
    // Sections come out sorted by key whatever the input order, and ~Same, being unchanged, is
    // left out. An empty value counts as present: z is "added" with b "", not null.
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
    // Rejected: an empty line, a line with no entry prefix, a time without microseconds, a job
    // that is not a number, and a prefix with no function or message after it.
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
    // The test expects three entries, so the level is raised so that messages at levels 7, -1 and
    // 1 are all written.
    HXPlatformSettings::setLogLevel(9);
    EvDebug log;
    log.DebugLvl("GetVolumeGUID", 7, 4711LL, "volume [%s] has no GUID", "/data");
    log.debugLvl(-1, 4712LL, "without a function");
    // A message's further lines, one of them a whole entry line of another job.
    const std::string forged = "2026-01-01 00:00:00.000000 pid=1 tid=1 job=99 lvl=0 [Forged] x";
    // The newlines split this message into three file lines: "path [/dev/a", the forged entry
    // line, and "]".
    log.debugLvl(1, 4713LL, "path [%s]", ("/dev/a\n" + forged + "\n").c_str());
    HXPlatformSettings::setLogLevel(level);
    HXPlatformSettings::setLogFile(sink);

    std::ifstream in(path);
    std::vector<LogEntry> entries;
    std::vector<LogEntry> continued;
    for (std::string line; std::getline(in, line);) {
        // Each line is read against the last real entry. Continued lines take that entry's job
        // (4713), so the forged job=99 line never becomes an entry of its own.
        const LogEntry entry = EntryOfLine(line, entries.empty() ? LogEntry() : entries.back());
        (entry.continued ? continued : entries).push_back(entry);
    }
    // Removed before the assertions, so a failed check leaves no files behind.
    unlink(path.c_str());
    rmdir(dir);
    ASSERT_EQ(entries.size(), 3u);
    ASSERT_EQ(continued.size(), 2u);
    EXPECT_EQ(entries[2].message, "path [/dev/a");
    EXPECT_EQ(continued[0].message, forged);
    EXPECT_EQ(continued[1].message, "]");
    for (const LogEntry& line : continued) EXPECT_EQ(line.jobId, 4713);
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

// A directory of more names than one read of its entries brings, listed twice
// through one descriptor: each listing has every name once, sorted, and neither
// "." nor "..".
TEST(LreputilHostRegistryTree, SortedNamesListsAWholeDirectoryEachTime) {
    char scratch[] = "/tmp/lreputil-names-XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    std::vector<std::string> expected;
    for (int i = 0; i < 1500; ++i) {
        // Each name is about 50 bytes, so 1500 of them take more than one read of the directory's
        // entries.
        std::string name = "section-" + std::to_string(i) + std::string(40, 'x');
        ASSERT_EQ(mkdir((std::string(scratch) + "/" + name).c_str(), 0700), 0);
        expected.push_back(name);
    }
    // The sort is bytewise, so "section-10…" comes before "section-2…", and SortedNames must give
    // that same order.
    std::sort(expected.begin(), expected.end());
    const hxos::Descriptor directory(open(scratch, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // If the first listing left the descriptor at the end of the directory, the second listing
    // would come back empty.
    for (int listing = 0; listing < 2; ++listing) {
        std::vector<std::string> names;
        ASSERT_FALSE(SortedNames(directory, &names).IsError());
        EXPECT_EQ(names, expected) << "listing " << listing;
    }
    for (const std::string& name : expected) rmdir((std::string(scratch) + "/" + name).c_str());
    rmdir(scratch);
}
