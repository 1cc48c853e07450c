// reg check: what the agent would misread is found line by line, and --fix
// repairs registry files only, on what it opened, never through a link.

#include <fcntl.h>
#include <lreputils/HXPlatformSettings.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RegCheck.h"
#include "ToolTest.h"

namespace {

using nlohmann::json;

using LreputilCheck = ToolTest;

// The finding about a path whose problem holds the text, or null.
const json* FindingFor(const json& findings, const std::string& path, const std::string& text) {
    for (const json& finding : findings)
        if (finding["path"] == path &&
            finding["problem"].get<std::string>().find(text) != std::string::npos)
            return &finding;
    return nullptr;
}

TEST_F(LreputilCheck, FindsWhatTheAgentMisreadsLineByLine) {
    SetString("~Clean", "bFORCEFULL", "1");
    const std::string section = SectionFile(kJobSection);
    std::filesystem::create_directories(FocusPath("ServiceBay/LREP/App_33/57"));
    static const char kText[] =
        "sSNAP_PATH=/dev/s\r\n"
        "bFORCEFULL = 1\n"
        "nLREPBlockSize=65536x\n"
        "sJOBID=1\n"
        "sJOBID=2\n"
        "sVOL_GUID=a\0b\n"
        "not a value\n"
        "# a comment\n"
        "sOwn Note = fine\n";
    WriteFile(section, std::string(kText, sizeof kText - 1));
    chmod(section.c_str(), 0600);
    // A repair script reads the kind, key and value name, never the sentence.
    struct Expected {
        int line;
        const char* kind;
        json valueName;
        const char* problem;
    } expected[] = {
        {1, "crlf_line_end", "sSNAP_PATH", "carriage return"},
        {2, "blanks_around_name", "bFORCEFULL ",
         "has blanks around it: the agent looks for \"bFORCEFULL\""},
        {3, "non_integer_value", "nLREPBlockSize",
         "nLREPBlockSize=65536x is not an integer: the agent passes over this level"},
        {5, "repeated_name", "sJOBID",
         "sJOBID is given on lines 4, 5: the agent reads only the last one"},
        {6, "nul_byte", "sVOL_GUID", "NUL byte"},
        {7, "unparsed_line", nullptr, "does not parse"},
    };
    const json findings = ToolJson({"reg", "check"}, 1)["findings"];
    EXPECT_EQ(findings.size(), std::size(expected)) << findings.dump(2);
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.problem);
        const json* finding = FindingFor(findings, section, e.problem);
        ASSERT_NE(finding, nullptr) << findings.dump(2);
        EXPECT_EQ((*finding)["line"], e.line);
        EXPECT_EQ((*finding)["kind"], e.kind);
        EXPECT_EQ((*finding)["key"], kJobSection);
        EXPECT_EQ((*finding)["value_name"], e.valueName);
        EXPECT_TRUE((*finding)["repaired"].is_null());
    }
    // The text form names the file and the line.
    EXPECT_NE(Tool({"reg", "check", kJobSection}).out.find(section + ": line 3: nLREPBlockSize"),
              std::string::npos);
    EXPECT_EQ(Tool({"reg", "check", "~Clean"}).status, 0);
}

// The schema lists every kind the survey reports, and no other.
TEST_F(LreputilCheck, TheSchemaNamesEveryKindOfFinding) {
    std::ifstream schema(LREPUTIL_SOURCE_DIR "/tools/lreputil/schema/reg-check.json");
    const json kinds =
        json::parse(schema)["properties"]["findings"]["items"]["properties"]["kind"]["enum"];
    std::vector<std::string> named;
    for (const FindingKindName& kind : kFindingKinds) named.push_back(kind.name);
    EXPECT_EQ(kinds.get<std::vector<std::string>>(), named);
}

// --fix repairs what belongs to the registry and nothing else: not a stray file,
// not a file with a second link (whose other name may lie anywhere, and shares its
// mode), never a lock.
TEST_F(LreputilCheck, FixRepairsOnlyRegistryFilesWithOneLink) {
    SetString("~Ops", "sName", "v");
    SetString("~Linked", "sName", "v");
    const std::string outside = Scratch() + "/outside.properties";
    std::filesystem::remove(SectionFile("~Linked"));
    WriteFile(outside, "sName=v\n");
    chmod(outside.c_str(), 0644);
    ASSERT_EQ(link(outside.c_str(), SectionFile("~Linked").c_str()), 0);
    std::filesystem::create_directories(FocusPath("junk"));
    WriteFile(FocusPath("junk/notes.txt"), "x");
    chmod(FocusPath("junk/notes.txt").c_str(), 0644);
    ASSERT_EQ(link(FocusPath("junk/notes.txt").c_str(), FocusPath("junk.properties.tmp").c_str()),
              0);
    const std::string lock = SectionFile("~Ops") + ".lock";
    chmod(lock.c_str(), 0644);

    const json findings = ToolJson({"reg", "check", "--fix"}, 1)["findings"];
    const json* linked = FindingFor(findings, SectionFile("~Linked"), "has 2 hard links");
    ASSERT_NE(linked, nullptr) << findings.dump(2);
    EXPECT_EQ((*linked)["severity"], "information");
    EXPECT_EQ((*linked)["kind"], "snapshot_link");
    EXPECT_EQ((*linked)["key"], "~Linked");
    const json* shared = FindingFor(findings, SectionFile("~Linked"), "mode 0644");
    ASSERT_NE(shared, nullptr) << findings.dump(2);
    EXPECT_TRUE((*shared)["repaired"].is_null());
    EXPECT_EQ(PathMode(outside), 0644);
    const json* stray = FindingFor(findings, FocusPath("junk.properties.tmp"), "has 2 hard links");
    ASSERT_NE(stray, nullptr) << findings.dump(2);
    EXPECT_EQ((*stray)["severity"], "problem");
    EXPECT_EQ((*stray)["kind"], "linked_file");
    EXPECT_EQ((*stray)["key"], "~junk");
    const json* notes = FindingFor(findings, FocusPath("junk/notes.txt"), "not a section");
    ASSERT_NE(notes, nullptr) << findings.dump(2);
    EXPECT_EQ((*notes)["kind"], "stray_file");
    EXPECT_EQ(PathMode(FocusPath("junk/notes.txt")), 0644);
    EXPECT_EQ(PathMode(lock), 0600);
    EXPECT_TRUE(PathExists(lock));

    // Once only what can be repaired is left, a repairing run succeeds.
    std::filesystem::remove(SectionFile("~Linked"));
    std::filesystem::remove(SectionFile("~Linked") + ".lock");
    std::filesystem::remove_all(FocusPath("junk"));
    std::filesystem::remove(FocusPath("junk.properties.tmp"));
    chmod(SectionFile("~Ops").c_str(), 0640);
    WriteFile(SectionFile("~Ops") + ".tmp", "half");
    const ToolRun repaired = Tool({"reg", "check", "--fix"});
    EXPECT_EQ(repaired.status, 0) << repaired.out << repaired.err;
    EXPECT_NE(repaired.out.find("(repaired: removed)"), std::string::npos) << repaired.out;
    EXPECT_EQ(PathMode(SectionFile("~Ops")), 0600);
    EXPECT_FALSE(PathExists(SectionFile("~Ops") + ".tmp"));
    const ToolRun clean = Tool({"reg", "check"});
    EXPECT_EQ(clean.status, 0);
    EXPECT_TRUE(clean.out.empty()) << clean.out;
}

// While --fix runs, files and directories of the registry are swapped for links
// to outside targets, again and again: nothing outside changes, whatever the
// timing, since every repair works on what was opened without following a link.
TEST_F(LreputilCheck, FixUnderLinkSwapsChangesNothingOutside) {
    const std::string outside = Scratch() + "/outside";
    std::filesystem::create_directories(outside + "/dir");
    chmod((outside + "/dir").c_str(), 0777);
    for (const char* name : {"file", "x.properties", "x.properties.tmp", "x.properties.lock"}) {
        WriteFile(outside + "/" + name, "outside");
        chmod((outside + "/" + name).c_str(), 0644);
    }
    const std::string before = TreeSnapshot(outside);

    // What --fix would repair: wide modes, stale temporaries beside free locks.
    constexpr int kSections = 16;
    for (int i = 0; i < kSections; ++i) {
        const std::string key = "~Race/D" + std::to_string(i) + "/S";
        SetString(key, "sName", "v");
        chmod(SectionFile(key).c_str(), 0644);
        chmod(FocusPath("Race/D" + std::to_string(i)).c_str(), 0777);
    }
    // Beside each entry lies a link to its outside twin; the swapper exchanges the
    // two names atomically, again and again, so that the entry is the real one at one
    // instant and a link the next.
    const char* twins[][2] = {{"S.properties", "/x.properties"},
                              {"S.properties.tmp", "/x.properties.tmp"},
                              {"S.properties.lock", "/x.properties.lock"}};
    std::vector<std::pair<std::string, std::string>> swaps;
    for (int i = 0; i < kSections; ++i) {
        const std::string dir = FocusPath("Race/D" + std::to_string(i));
        WriteFile(dir + "/S.properties.tmp", "t");
        for (const auto& twin : twins) swaps.emplace_back(dir + "/" + twin[0], outside + twin[1]);
        swaps.emplace_back(dir, outside + "/dir");
    }
    for (auto& [entry, target] : swaps) {
        const std::string link = entry + ".swap";
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        target = link;
    }
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        for (long round = 0; !done && round < 100000000; ++round) {
            const auto& [entry, link] = swaps[round % swaps.size()];
            renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
            renameat2(AT_FDCWD, entry.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        }
    });
    for (int run = 0; run < 100; ++run) Tool({"reg", "check", "--fix"});
    done = true;
    swapper.join();
    EXPECT_EQ(TreeSnapshot(outside), before);
    EXPECT_EQ(ReadFile(outside + "/x.properties.tmp"), "outside");
}

// A snapshot made with `cp -al` links every file of the registry: the tool reads
// and writes through the library as before, reg check lists the links as
// information (and fails nothing), and neither changes the snapshot.
TEST_F(LreputilCheck, AHardLinkedSnapshotIsInformationAndTheToolGoesOn) {
    ASSERT_EQ(ToolWithJob({"job", "setup", "--snap", "/dev/s1"}).status, 0);
    SetString("~Ops", "sName", "v");
    // A lock file that a failed first write left behind stays, and is no finding.
    WriteFile(FocusPath("Orphan.properties.lock"), "");
    chmod(FocusPath("Orphan.properties.lock").c_str(), 0600);
    const std::string snapshot = Scratch() + "/snapshot";
    ASSERT_EQ(std::system(("cp -al '" + Root() + "' '" + snapshot + "'").c_str()), 0);
    const std::string taken = TreeSnapshot(snapshot);

    const ToolRun get = ToolWithJob({"job", "get", "snap-path", "--value"});
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(get.out, "/dev/s1\n");
    const ToolRun regGet = Tool({"reg", "get", "~Ops", "sName", "--value"});
    EXPECT_EQ(regGet.status, 0) << regGet.err;
    EXPECT_EQ(regGet.out, "v\n");
    EXPECT_EQ(ToolWithJob({"job", "set", "snap-path", "/dev/s2"}).status, 0);
    EXPECT_EQ(Tool({"reg", "set", "~Ops", "sName", "w"}).status, 0);

    const json findings = ToolJson({"reg", "check", "--fix"})["findings"];
    EXPECT_FALSE(findings.empty());
    for (const json& finding : findings) {
        EXPECT_EQ(finding["severity"], "information") << finding.dump();
        EXPECT_NE(finding["problem"].get<std::string>().find("hard links"), std::string::npos);
    }
    EXPECT_NE(Tool({"reg", "check"}).out.find(": information: has 2 hard links"),
              std::string::npos);
    EXPECT_EQ(TreeSnapshot(snapshot), taken);
    EXPECT_EQ(GetString("~Ops", "sName"), "w");
}

// --fix takes the carriage return of a CRLF line end off each value whose line
// counts, and nothing else: an escaped "\r" that the registry wrote stays, and an
// integer that only the carriage return spoilt reads again.
TEST_F(LreputilCheck, FixStripsTheCarriageReturnOfACrlfLineEndAndNothingElse) {
    const std::string section = SectionFile("~Crlf");
    WriteFile(section,
              "sSNAP_PATH=/dev/s\r\nbFORCEFULL=1\r\nsVOL_GUID=kept\\r\nsJOBID=7\nsNote=two\r\r\n");
    chmod(section.c_str(), 0600);
    const ToolRun fixed = Tool({"reg", "check", "--fix"});
    EXPECT_EQ(fixed.status, 0) << fixed.out << fixed.err;
    EXPECT_NE(fixed.out.find("(repaired: carriage return removed)"), std::string::npos)
        << fixed.out;
    const std::pair<const char*, std::string> expected[] = {{"sSNAP_PATH", "/dev/s"},
                                                            {"bFORCEFULL", "1"},
                                                            {"sVOL_GUID", "kept\r"},
                                                            {"sJOBID", "7"},
                                                            {"sNote", "two\r"}};
    for (const auto& [name, value] : expected) EXPECT_EQ(GetString("~Crlf", name), value) << name;
    EXPECT_EQ(ToolJson({"reg", "check"})["findings"], json::array());
}

// The repair is a compare-and-set under the section's lock: a value that another
// writer stores while --fix waits for the lock is kept, and the finding is not
// repaired.
TEST_F(LreputilCheck, FixKeepsAValueStoredWhileItWaitedForTheLock) {
    const std::string section = SectionFile("~Crlf");
    WriteFile(section, "sSNAP_PATH=/dev/s\r\nsNote=n\r\n");
    chmod(section.c_str(), 0600);
    const std::string lockPath = section + ".lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    struct stat lockStatus {};
    ASSERT_EQ(fstat(lock, &lockStatus), 0);
    ToolProcess fix({LREPUTIL_PATH, "--registry-root", Root(), "--focus",
                     HXPlatformSettings::focus(), "reg", "check", "--fix"});
    bool waiting = false;
    for (int look = 0; look < 6000 && !(waiting = SomeoneWaitsForLock(lockStatus.st_ino)); ++look)
        usleep(10 * 1000);
    ASSERT_TRUE(waiting);
    // Another writer, holding the lock: the new section replaces the old by rename.
    WriteFile(section + ".other", "sSNAP_PATH=/dev/theirs\nsNote=n\r\n");
    ASSERT_EQ(std::rename((section + ".other").c_str(), section.c_str()), 0);
    close(lock);
    EXPECT_EQ(fix.Exit(), 1);
    EXPECT_EQ(GetString("~Crlf", "sSNAP_PATH"), "/dev/theirs");
    EXPECT_EQ(GetString("~Crlf", "sNote"), "n\r");
}

}  // namespace
