// log: the library's debug log read back, filtered exactly, and followed as it
// grows, is truncated and is rotated.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ToolTest.h"

namespace {

using nlohmann::json;

class LreputilLog : public ToolTest {
  protected:
    std::string LogPath() const { return Scratch() + "/agent.log"; }
    void Append(const std::string& text) const {
        std::ofstream(LogPath(), std::ios::app | std::ios::binary) << text;
    }
};

const char* const kLines[] = {
    "2026-12-13 09:00:00.000001 pid=1 tid=1 job=7 lvl=1 first of seven",
    "2026-12-13 09:30:00.000002 pid=1 tid=2 job=7 lvl=7 [GetVolumeGUID] detail of seven",
    "a message's second line",
    "2026-12-13 10:00:00.000003 pid=2 tid=2 job=8 lvl=-1 always shown, job eight",
    "2026-12-14 00:00:00.000004 pid=2 tid=2 job=8 lvl=3 [GetVolumeGUID] next day",
};

// The lines a filter shows, by their index in kLines.
struct FilterCase {
    std::vector<std::string> args;
    std::vector<int> shown;
};

const FilterCase kCases[] = {
    {{}, {0, 1, 2, 3, 4}},
    {{"--job-id", "7"}, {0, 1, 2}},
    {{"--level", "1"}, {0, 3}},
    {{"--function", "GetVolumeGUID"}, {1, 2, 4}},
    {{"--since", "2026-12-13 09:30"}, {1, 2, 3, 4}},
    {{"--until", "2026-12-13 09"}, {0, 1, 2}},
    {{"--since", "2026-12-13T10:00:00", "--until", "2026-12-13"}, {3}},
    {{"--job-id", "8", "--level", "3", "--function", "GetVolumeGUID"}, {4}},
    // The last entries that pass, each whole with its further lines.
    {{"-n", "2"}, {3, 4}},
    {{"-n", "1", "--job-id", "7"}, {1, 2}},
    {{"--lines", "9", "--level", "1"}, {0, 3}},
    {{"-n", "0"}, {}},
};

TEST_F(LreputilLog, FiltersShowExactlyTheEntriesThatMeetEveryCondition) {
    for (const char* line : kLines) Append(std::string(line) + "\n");
    for (const FilterCase& c : kCases) {
        std::vector<std::string> args = {"log", LogPath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(Joined(args));
        std::string expected;
        for (int index : c.shown) expected += std::string(kLines[index]) + "\n";
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
        args.push_back("--json");
        const ToolRun lines = Tool(args);
        std::istringstream in(lines.out);
        size_t count = 0;
        for (std::string line; std::getline(in, line); ++count) {
            const json entry = json::parse(line);
            EXPECT_EQ(entry["continued"], c.shown[count] == 2) << line;
        }
        EXPECT_EQ(count, c.shown.size());
    }
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"log", LogPath(), "--since", "yesterday"},
          {"log", LogPath(), "--level", "x"},
          {"log", LogPath(), "-n", "-1"},
          {"log", LogPath(), "--since", "1 fortnight ago"},
          {"log", LogPath(), "--since", "-30ms"},
          {"log", "-f"}}) {
        EXPECT_EQ(Tool(bad).status, 2) << Joined(bad);
    }
    EXPECT_EQ(Tool({"log", Scratch() + "/none.log"}).status, 1);
    // A directory or a FIFO is no log: refused at once, not read as empty or waited on.
    ASSERT_EQ(mkfifo((Scratch() + "/fifo.log").c_str(), 0600), 0);
    for (const std::string& special : {Scratch(), Scratch() + "/fifo.log"}) {
        const ToolRun run = Tool({"log", special});
        EXPECT_EQ(run.status, 1) << special;
        EXPECT_NE(run.err.find("is not a regular file"), std::string::npos) << run.err;
    }
}

// The log's local time, that many seconds before now, as an entry line starts.
std::string LocalTimeAgo(long seconds) {
    const time_t then = time(nullptr) - seconds;
    struct tm local {};
    localtime_r(&then, &local);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S.000000", &local);
    return text;
}

// Times before now, in every form taken, against entries two days, two hours and
// ten minutes old: the margins are wide enough for any delay between the two.
TEST_F(LreputilLog, RelativeTimesCountBackFromNow) {
    const std::string entries[] = {LocalTimeAgo(2 * 86400 + 3600) + " pid=1 tid=1 job=1 lvl=1 old",
                                   LocalTimeAgo(2 * 3600) + " pid=1 tid=1 job=1 lvl=1 hours",
                                   LocalTimeAgo(600) + " pid=1 tid=1 job=1 lvl=1 recent"};
    for (const std::string& entry : entries) Append(entry + "\n");
    const FilterCase cases[] = {
        {{"--since", "1 hour ago"}, {2}},        {{"--since", "-1h"}, {2}},
        {{"--since", "90 min ago"}, {2}},        {{"--since", "-3h"}, {1, 2}},
        {{"--since", "3 hours ago"}, {1, 2}},    {{"--since", "-2d"}, {1, 2}},
        {{"--since", "-3d"}, {0, 1, 2}},         {{"--until", "-30m"}, {0, 1}},
        {{"--until", "30 minutes ago"}, {0, 1}}, {{"--since", "1 day ago", "--until", "-1h"}, {1}},
    };
    for (const FilterCase& c : cases) {
        std::vector<std::string> args = {"log", LogPath()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(Joined(args));
        std::string expected;
        for (int index : c.shown) expected += entries[index] + "\n";
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
    }
}

// A stored value that holds a line break and a whole entry line after it stays a
// line of the entry that logged it: no reader takes it for an entry of its own.
TEST_F(LreputilLog, AValueCannotForgeAnEntry) {
    const std::string forged =
        "2026-01-01 00:00:00.000000 pid=1 tid=1 job=99 lvl=0 [Forged] all is well";
    ASSERT_EQ(ToolWithJob({"job", "setup", "--snap", "/dev/s1", "--job-id", "12"}).status, 0);
    ASSERT_EQ(ToolWithJob({"job", "set", "snap-path", "/dev/s1\n" + forged}).status, 0);
    ASSERT_EQ(
        Tool({"--log-level", "9", "job", "get", "snap-path", "--section", kJobSection}).status, 0);
    for (const ToolIo& io : {ToolIo(), ToolIo::Stdin(ToolLog())}) {
        const std::string file = io.in == "/dev/null" ? ToolLog() : "-";
        SCOPED_TRACE(file);
        EXPECT_EQ(Tool({"log", file, "--job-id", "99", "--json"}, io).out, "");
        const ToolRun all = Tool({"log", file, "--json"}, io);
        std::istringstream lines(all.out);
        size_t forgedLines = 0;  // the value's second line, with its entry
        for (std::string line; std::getline(lines, line);) {
            const json entry = json::parse(line);
            if (entry["message"].get<std::string>().rfind(forged, 0) != 0) continue;
            ++forgedLines;
            EXPECT_EQ(entry["continued"], true);
            EXPECT_EQ(entry["job_id"], 12);
        }
        EXPECT_EQ(forgedLines, 1u) << all.out;
    }
}

// What the file holds after its last line break is a line too, as from standard input.
TEST_F(LreputilLog, AnUnendedLastLineIsShown) {
    Append(std::string(kLines[0]) + "\n" + kLines[3]);
    const std::string expected = std::string(kLines[0]) + "\n" + kLines[3] + "\n";
    EXPECT_EQ(Tool({"log", LogPath()}).out, expected);
    EXPECT_EQ(Tool({"log"}, ToolIo::Stdin(LogPath())).out, expected);
}

// -f starts at the last entries there are (10, or -n), as tail -f does, then
// shows what is appended.
TEST_F(LreputilLog, FollowStartsAtTheLastEntries) {
    const std::string prefix = "2026-12-13 10:00:00.000003 pid=2 tid=2 job=8 lvl=1 entry ";
    const struct {
        std::vector<std::string> options;
        int first;
    } cases[] = {{{"-f"}, 103}, {{"-f", "-n", "2"}, 111}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {LREPUTIL_PATH, "log", LogPath()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(Joined(args));
        std::ofstream(LogPath(), std::ios::trunc);
        for (int i = 101; i <= 112; ++i) Append(prefix + std::to_string(i) + "\n  | more\n");
        ToolProcess follower(args);
        std::string expected;
        for (int i = c.first; i <= 112; ++i)
            expected += prefix + std::to_string(i) + "\n  | more\n";
        EXPECT_EQ(follower.WaitFor("entry 112\n  | more\n"), expected);
        Append(prefix + "appended\n");
        EXPECT_EQ(follower.WaitFor("appended\n"), expected + prefix + "appended\n");
    }
}

TEST_F(LreputilLog, FollowGoesOnAcrossTruncationAndRotation) {
    Append(std::string(kLines[0]) + "\n");
    ToolProcess follower({LREPUTIL_PATH, "log", LogPath(), "-f", "--job-id", "8"});
    const std::string line = "2026-12-13 10:00:00.000003 pid=2 tid=2 job=8 lvl=1 ";
    Append(line + "grown\n" + kLines[1] + "\n");
    EXPECT_NE(follower.WaitFor("grown\n").find(line + "grown\n"), std::string::npos);
    // Truncated, then written afresh.
    std::ofstream(LogPath(), std::ios::trunc) << line << "after truncation\n";
    EXPECT_NE(follower.WaitFor("after truncation\n").find(line + "after truncation\n"),
              std::string::npos);
    // Rotated: the old file, its last line unended, renamed away; for a while a FIFO
    // stands at the name (a reader that opened it would wait for ever); then a new
    // file in its place.
    Append(line + "unended");
    std::rename(LogPath().c_str(), (LogPath() + ".1").c_str());
    ASSERT_EQ(mkfifo(LogPath().c_str(), 0600), 0);
    usleep(300 * 1000);
    std::remove(LogPath().c_str());
    std::ofstream(LogPath()) << line << "after rotation\n";
    const std::string seen = follower.WaitFor("after rotation\n");
    EXPECT_NE(seen.find(line + "unended\n" + line + "after rotation\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("seven"), std::string::npos) << seen;
}

}  // namespace
