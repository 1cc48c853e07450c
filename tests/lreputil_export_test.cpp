// Export and import: a registry's sections carried through a file byte for byte,
// written back one whole section at a time, and never over a stored value unless
// asked to.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hxos/System.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/HXRegistryAdmin.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "ExportFormat.h"
#include "FaultSystem.h"
#include "Output.h"
#include "ToolTest.h"

namespace {

using nlohmann::json;
using Values = HXRegistryAdmin::Values;

class LreputilExport : public ToolTest {
  protected:
    // A file in the scratch directory holding `text`.
    std::string WriteScratch(const std::string& name, const std::string& text) const {
        const std::string path = Scratch() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // A second, empty registry root beside the fixture's, with an empty focus.
    std::string EmptyRoot() const {
        const std::string root = Scratch() + "/other";
        std::filesystem::create_directories(root + "/" + HXPlatformSettings::focus());
        return root;
    }
};

std::string RandomText(std::mt19937& random, size_t maxLength) {
    // Every byte but NUL, which no registry value can hold.
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<size_t> length(1, maxLength);
    std::string text(length(random), ' ');
    for (char& c : text) c = static_cast<char>(byte(random));
    return text;
}

// Export, import into an empty root, export again: the same bytes, over sections
// whose names and values hold every byte value (NUL aside) in every position.
TEST_F(LreputilExport, RoundTripThroughAnEmptyRootIsIdentical) {
    std::mt19937 random(19);
    for (int section = 0; section < 40; ++section) {
        Values values;
        for (int i = 0; i < 6; ++i)
            values.emplace_back(RandomText(random, 12), RandomText(random, 40));
        // Every byte once more, in one value.
        std::string every;
        for (int byte = 1; byte < 256; ++byte) every += static_cast<char>(byte);
        values.emplace_back("every", every);
        const std::string key = "~Gen/S" + std::to_string(section) + (section % 3 ? "/deep" : "");
        ASSERT_FALSE(HXRegistryAdmin::SetValues(key, values).IsError()) << key;
    }
    const ToolRun first = Tool({"export", "--all"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string file = WriteScratch("first.json", first.out);
    const std::string other = EmptyRoot();
    const ToolRun imported = Tool({"--registry-root", other, "import", file});
    ASSERT_EQ(imported.status, 0) << imported.err;
    const ToolRun second = Tool({"--registry-root", other, "export", "--all"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(json::parse(second.out)["sections"], json::parse(first.out)["sections"]);
    EXPECT_EQ(json::parse(first.out)["sections"].size(), 40u);
    EXPECT_EQ(ToolJson({"export", "--key", "~Gen"})["sections"].size(), 40u);
}

// An export says where and when it was taken, so that a fleet's exports can be
// told apart; one without that (an older export) imports and compares the same.
TEST_F(LreputilExport, AnExportNamesItsHostFocusAndTimeAndOlderOnesStillImport) {
    SetString("~A", "v", "1");
    const json exported = ToolJson({"export", "--all"});
    EXPECT_EQ(exported["host"], "clientA");
    EXPECT_EQ(exported["focus"], "focusA");
    EXPECT_TRUE(
        std::regex_match(exported["exported_at"].get<std::string>(),
                         std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")))
        << exported["exported_at"];
    json older = exported;
    for (const char* field : {"host", "focus", "exported_at"}) older.erase(field);
    const std::string olderFile = WriteScratch("older.json", older.dump());
    EXPECT_EQ(Tool({"diff", olderFile, WriteScratch("newer.json", exported.dump())}).status, 0);
    const std::string other = EmptyRoot();
    const ToolRun imported = Tool({"--registry-root", other, "import", olderFile});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(Tool({"diff", Root(), other}).status, 0);
}

// A dry run with --create previews an import into a root or focus that does not
// exist yet, every section an add, and leaves it absent.
TEST_F(LreputilExport, ADryRunIntoAMissingRootOrFocusPlansEverySectionAndCreatesNothing) {
    SetString("~A", "v", "1");
    SetString("~B/C", "w", "2");
    const std::string file = WriteScratch("all.json", Tool({"export", "--all"}).out);
    const std::string missing = Scratch() + "/absent";
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--registry-root", missing}, {"--focus", "newFocus"}}) {
        args.insert(args.end(), {"import", file, "--dry-run", "--create"});
        SCOPED_TRACE(Joined(args));
        const json plan = ToolJson(args);
        ASSERT_EQ(plan["sections"].size(), 2u);
        for (const json& section : plan["sections"]) {
            EXPECT_EQ(section["result"], "would write");
            EXPECT_EQ(section["changes"][0]["change"], "add");
        }
        // Without --create there is no registry to plan against.
        args.pop_back();
        EXPECT_EQ(Tool(args).status, 1);
    }
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(Root() + "newFocus"));
}

TEST_F(LreputilExport, ImportRefusesAConflictUnlessReplaceAndDryRunWritesNothing) {
    SetString("~A", "sKeep", "same");
    SetString("~A", "sChanged", "before");
    SetString("~B", "sOther", "1");
    const std::string file = WriteScratch("a.json", Tool({"export", "--key", "~A"}).out);
    SetString("~A", "sChanged", "after");
    SetString("~A", "sKeep", "same");
    Tool({"reg", "unset", "~B", "sOther"});
    const std::string before = TreeSnapshot(Root());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"import", file},
                                                 {"import", file, "--dry-run"},
                                                 {"import", file, "--dry-run", "--replace"}}) {
        const ToolRun run = Tool(args);
        // A conflict fails the import, and the dry run that shows it.
        EXPECT_EQ(run.status, args.size() == 4 ? 0 : 1) << Joined(args) << run.err;
        EXPECT_EQ(TreeSnapshot(Root()), before) << Joined(args);
    }
    const json plan = ToolJson({"import", file, "--dry-run"}, 1);
    ASSERT_EQ(plan["sections"].size(), 1u);
    EXPECT_EQ(plan["sections"][0]["changes"],
              json::parse(R"([{"name": "sChanged", "old_value": "after", "value": "before",
                              "change": "conflict"}])"));
    const json done = ToolJson({"import", file, "--replace"});
    EXPECT_EQ(done["sections"][0]["result"], "written");
    EXPECT_EQ(GetString("~A", "sChanged"), "before");
}

// A section that cannot be written stops the import with its name: the sections
// before it are written, it and the rest are as they were.
TEST_F(LreputilExport, AFailedSectionIsNamedAndLeavesItAndTheRestAsTheyWere) {
    SetString("~S1", "v", "1");
    SetString("~S2", "v", "2");
    SetString("~S3", "v", "3");
    const std::string file = WriteScratch("all.json", Tool({"export", "--all"}).out);
    const std::string other = EmptyRoot();
    // A link where the second section keeps its lock: the registry writes through none.
    std::filesystem::create_symlink(
        "/dev/null", other + "/" + HXPlatformSettings::focus() + "/S2.properties.lock");
    const ToolRun run = Tool({"--registry-root", other, "import", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("section ~S2 not written"), std::string::npos) << run.err;
    EXPECT_TRUE(
        std::filesystem::exists(other + "/" + HXPlatformSettings::focus() + "/S1.properties"));
    EXPECT_FALSE(
        std::filesystem::exists(other + "/" + HXPlatformSettings::focus() + "/S3.properties"));
}

TEST_F(LreputilExport, ABrokenExportIsRefusedBeforeAnythingIsWritten) {
    const std::string before = TreeSnapshot(Root());
    for (const char* text :
         {"not json", "{}", R"({"lreputil_export": 2, "sections": []})",
          R"({"lreputil_export": 1, "sections": [{"key": "~A", "values": [{"name": "x"}]}]})",
          R"({"lreputil_export": 1, "sections": [{"key": "~A", "values": [{"name": "x",
              "value": "y"}]}, {"key": "~B", "values": [{"name": "x", "value_base64": "!"}]}]})",
          R"({"lreputil_export": 1, "sections": [{"key": "~A/../B", "values": []}]})"}) {
        const ToolRun run = Tool({"import", WriteScratch("bad.json", text)});
        EXPECT_EQ(run.status, 1) << text;
        EXPECT_EQ(TreeSnapshot(Root()), before) << text;
    }
    // A file that opens but cannot be read is not taken for an empty one.
    const ToolRun directory = Tool({"import", Scratch()});
    EXPECT_EQ(directory.status, 1);
    EXPECT_NE(directory.err.find(": cannot read: "), std::string::npos) << directory.err;
}

// A file named on the command line that cannot be opened or read fails the command,
// naming the file, what failed and the errno; diff(1)'s way for a side it cannot read
// is exit 2.
TEST_F(LreputilExport, AnOperandFileThatCannotBeReadIsNamedWithItsErrno) {
    const std::string missing = Scratch() + "/missing.json";
    const std::string noFocus = Scratch() + "/root-without-focus";
    std::filesystem::create_directory(noFocus);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string said;
    } cases[] = {
        {{"import", missing},
         1,
         "import: " + missing + ": cannot open: No such file or directory (errno 2)"},
        {{"import", Scratch()},
         1,
         "import: " + Scratch() + ": cannot read: Is a directory (errno 21)"},
        {{"diff", missing, Root()},
         2,
         "diff: " + missing + ": cannot open: No such file or directory (errno 2)"},
        {{"diff", Root(), noFocus},
         2,
         "diff: " + noFocus + ": the focus directory " + noFocus + "/" +
             HXPlatformSettings::focus() + " does not exist"},
        {{"log", missing},
         1,
         "log: cannot open " + missing + ": No such file or directory (errno 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Joined(c.args));
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.rfind("lreputil: " + c.said, 0), 0u) << run.err;
    }
}

// One section's values are written in one durable write: a power loss after any
// call leaves all of them or none.
TEST_F(LreputilExport, PowerLostDuringASectionsWriteLeavesAllOrNone) {
    const Values old = {{"a", "old"}, {"b", "old"}};
    const Values changed = {{"a", "new"}, {"b", "new"}};
    for (size_t lost = 0; lost < 40; ++lost) {
        SCOPED_TRACE("power lost after " + std::to_string(lost) + " calls");
        ASSERT_FALSE(HXRegistryAdmin::SetValues("~P", old).IsError());
        FaultSystem system(Root());
        system.LosePowerAfter(lost);
        {
            hxos::ScopedSystem scope(system);
            bool written = false;
            ApplyPlan(
                SectionPlan{"~P", true, {{"a", true, "old", "new"}, {"b", true, "old", "new"}}},
                false, &written);
        }
        system.Reboot();
        Values after;
        bool exists = false;
        ASSERT_FALSE(HXRegistryAdmin::ListValues("~P", &after, &exists).IsError());
        EXPECT_TRUE(after == old || after == changed);
    }
}

}  // namespace

namespace {

// diff names each section and value that differs, from either kind of side, and
// exits as diff(1) does.
TEST_F(LreputilExport, DiffNamesEveryChangeBetweenARootAndAnExport) {
    SetString("~Same", "v", "1");
    SetString("~Changed", "kept", "k");
    SetString("~Changed", "edited", "before");
    SetString("~Changed", "dropped", "x");
    SetString("~Gone", "v", "1");
    const std::string file = WriteScratch("before.json", Tool({"export", "--all"}).out);
    EXPECT_EQ(Tool({"diff", file, Root()}).status, 0);
    SetString("~Changed", "edited", "after");
    SetString("~Changed", "new", "\xff");
    Tool({"reg", "unset", "~Changed", "dropped"});
    Tool({"reg", "unset", "~Gone", "v"});
    std::filesystem::remove(SectionFile("~Gone"));
    SetString("~New", "v", "2");
    const json diff = ToolJson({"diff", file, Root()}, 1);
    EXPECT_FALSE(diff["equal"]);
    EXPECT_EQ(diff["sections"], json::parse(R"([
        {"key": "~Changed", "change": "changed", "values": [
            {"name": "dropped", "change": "removed", "a": "x", "b": null},
            {"name": "edited", "change": "changed", "a": "before", "b": "after"},
            {"name": "new", "change": "added", "a": null, "b": "\ufffd", "b_base64": "/w=="}]},
        {"key": "~Gone", "change": "removed", "values": [
            {"name": "v", "change": "removed", "a": "1", "b": null}]},
        {"key": "~New", "change": "added", "values": [
            {"name": "v", "change": "added", "a": null, "b": "2"}]}])"));
    const ToolRun text = Tool({"diff", file, Root()});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("~Changed: \"edited\" changed \"before\" -> \"after\"\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("~Gone: section removed\n"), std::string::npos) << text.out;
    EXPECT_EQ(Tool({"diff", Root(), Root()}).status, 0);
    EXPECT_EQ(Tool({"diff", file, Scratch() + "/nowhere"}).status, 2);
}

}  // namespace

namespace {

// A secret leaves the host in an export only when asked for, and a diff shows that
// it differs without showing it.
TEST_F(LreputilExport, ASecretIsExportedOnlyWithShowPasswordAndMaskedInADiff) {
    SetString("~ServiceBay/LREP", "sPassword", "Sw0rdf1sh");
    SetString("~ServiceBay/LREP", "nPort", "10000");
    const ToolRun plain = Tool({"export", "--all"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("Sw0rdf1sh"), std::string::npos);
    EXPECT_EQ(plain.out.find("sPassword"), std::string::npos);
    EXPECT_NE(plain.err.find("sPassword of ~ServiceBay/LREP left out"), std::string::npos);
    const std::string file = WriteScratch("secret.json", plain.out);
    const ToolRun shown = Tool({"export", "--all", "--show-password"});
    EXPECT_NE(shown.out.find("Sw0rdf1sh"), std::string::npos);
    const ToolRun diff = Tool({"diff", file, Root()});
    EXPECT_EQ(diff.status, 1);
    EXPECT_EQ(diff.out.find("Sw0rdf1sh"), std::string::npos) << diff.out;
    EXPECT_NE(diff.out.find("\"sPassword\" added \"********\""), std::string::npos) << diff.out;
}

}  // namespace

namespace {

// "-" is standard input, for either command; the input is read whole, then parsed.
TEST_F(LreputilExport, ImportAndDiffReadAnExportPipedToStandardInput) {
    SetString("~A", "v", "1");
    SetString("~B/C", "w", "2");
    const std::string file = WriteScratch("piped.json", Tool({"export", "--all"}).out);
    const std::string other = EmptyRoot();
    const ToolRun imported = Tool({"--registry-root", other, "import", "-"}, ToolIo::Stdin(file));
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(Tool({"diff", Root(), other}).status, 0);
    EXPECT_EQ(Tool({"diff", "-", Root()}, ToolIo::Stdin(file)).status, 0);
    SetString("~A", "v", "changed");
    const ToolRun diff = Tool({"diff", Root(), "-"}, ToolIo::Stdin(file));
    EXPECT_EQ(diff.status, 1) << diff.err;
    EXPECT_EQ(diff.out, "~A: \"v\" changed \"changed\" -> \"1\"\n");
    EXPECT_EQ(Tool({"import", "-"}, ToolIo::Stdin(WriteScratch("half.json", "{\"lreputil"))).status,
              1);
}

// Every plan line, text and JSON, of a real or a dry run, masks a secret's old and
// new value unless --show-password.
TEST_F(LreputilExport, ImportMasksASecretInEveryPlanLine) {
    const std::string key = "~ServiceBay/LREP";
    SetString(key, "sPassword", "Sw0rdf1sh-NEW");
    const std::string file =
        WriteScratch("secret.json", Tool({"export", "--all", "--show-password"}).out);
    SetString(key, "sPassword", "Sw0rdf1sh-OLD");
    const std::string other = EmptyRoot();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"import", file, "--dry-run"},                            // conflict
             {"import", file, "--dry-run", "--replace"},               // replace
             {"--registry-root", other, "import", file, "--dry-run"},  // add
             {"--registry-root", other, "import", file}}) {
        for (const bool json : {false, true}) {
            std::vector<std::string> run = args;
            if (json) run.push_back("--json");
            const ToolRun masked = Tool(run);
            EXPECT_EQ(masked.out.find("Sw0rdf1sh"), std::string::npos) << Joined(run);
            EXPECT_EQ(masked.err.find("Sw0rdf1sh"), std::string::npos) << Joined(run);
            EXPECT_NE(masked.out.find(kMask), std::string::npos) << Joined(run) << masked.out;
            // The written one is added again by the next run.
            Tool({"--registry-root", other, "reg", "unset", key, "sPassword"});
        }
    }
    const ToolRun shown = Tool({"import", file, "--dry-run", "--show-password"});
    EXPECT_NE(shown.out.find("conflict \"sPassword\" \"Sw0rdf1sh-OLD\" -> \"Sw0rdf1sh-NEW\""),
              std::string::npos)
        << shown.out;
}

// A name or value too large to store refuses the whole import before anything is
// written; one at the limit is written, and its plan line shows it shortened.
TEST_F(LreputilExport, ImportRefusesANameOrValueOverItsLimitBeforeWritingAnything) {
    const auto exportOf = [](const std::string& name, const std::string& value) {
        return json{{"lreputil_export", 1},
                    {"sections",
                     {{{"key", "~First"}, {"values", {{{"name", "v"}, {"value", "1"}}}}},
                      {{"key", "~Second"}, {"values", {{{"name", name}, {"value", value}}}}}}}}
            .dump();
    };
    const std::string before = TreeSnapshot(Root());
    for (const auto& [name, value] :
         {std::pair(std::string("v"), std::string(kMaxValueBytes + 1, 'x')),
          std::pair(std::string(kMaxNameBytes + 1, 'n'), std::string("1"))}) {
        const ToolRun run = Tool({"import", WriteScratch("big.json", exportOf(name, value))});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("section ~Second"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;
        EXPECT_LT(run.err.size(), 400u);
        EXPECT_EQ(TreeSnapshot(Root()), before);
    }
    const std::string longest(kMaxValueBytes, 'x');
    const ToolRun run = Tool({"import", WriteScratch("max.json", exportOf("v", longest))});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(GetString("~Second", "v"), longest);
    EXPECT_NE(run.out.find("  add \"v\" \"" + std::string(64, 'x') + "\"\u2026 (1048576 bytes)\n"),
              std::string::npos)
        << run.out.substr(0, 400);
    EXPECT_LT(run.out.size(), 400u);
}

// The plan is read without the lock; the write checks it again under the lock, so
// a value that another writer stored in between is a conflict, never lost, unless
// --replace asks to overwrite it.
TEST_F(LreputilExport, AValueStoredByAnotherWriterAfterThePlanIsAConflictUnlessReplace) {
    const std::string file = WriteScratch(
        "mine.json",
        json{{"lreputil_export", 1},
             {"sections", {{{"key", "~A"}, {"values", {{{"name", "v"}, {"value", "mine"}}}}}}}}
            .dump());
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "--replace" : "without --replace");
        Tool({"reg", "unset", "~A", "v"});
        Snapshot snapshot;
        ASSERT_FALSE(ReadExportFile(file, &snapshot).IsError());
        std::vector<SectionPlan> plans;
        ASSERT_FALSE(PlanImport(snapshot, &plans).IsError());
        ASSERT_EQ(plans.size(), 1u);
        ASSERT_EQ(plans[0].changes.size(), 1u);
        ASSERT_FALSE(plans[0].changes[0].stored);
        FaultSystem system(Root());
        system.BeforeNextLock([] { SetString("~A", "v", "theirs"); });
        bool written = false;
        CKoError error;
        {
            hxos::ScopedSystem scope(system);
            error = ApplyPlan(plans[0], replace, &written);
        }
        EXPECT_EQ(error.ErrNo(), replace ? 0 : ECANCELED) << error.AsString();
        EXPECT_EQ(written, replace);
        EXPECT_EQ(GetString("~A", "v"), replace ? "mine" : "theirs");
    }
}

// The same race, run by the tool itself: the test holds the section's lock, lets
// the tool plan and wait for it, stores the value as another writer would, and
// lets go. The tool reports the conflict and keeps that value, or with --replace
// overwrites it.
TEST_F(LreputilExport, ImportReportsAValueStoredWhileItWaitedForTheLockAsAConflict) {
    const std::string file = WriteScratch(
        "mine.json",
        json{{"lreputil_export", 1},
             {"sections", {{{"key", "~A"}, {"values", {{{"name", "v"}, {"value", "mine"}}}}}}}}
            .dump());
    const std::string section = SectionFile("~A");
    const std::string lockPath =
        section.substr(0, section.rfind(".properties")) + ".properties.lock";
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "--replace" : "without --replace");
        WriteFile(section, "keep=1\n");
        const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        struct stat lockStatus {};
        ASSERT_EQ(fstat(lock, &lockStatus), 0);
        std::vector<std::string> args = {LREPUTIL_PATH, "--registry-root",           Root(),
                                         "--focus",     HXPlatformSettings::focus(), "import",
                                         file};
        if (replace) args.push_back("--replace");
        ToolProcess import(args);
        bool waiting = false;
        for (int look = 0; look < 6000 && !(waiting = SomeoneWaitsForLock(lockStatus.st_ino));
             ++look)
            usleep(10 * 1000);
        ASSERT_TRUE(waiting);
        // Another writer, holding the lock: the new section replaces the old by rename.
        WriteFile(section + ".other", "keep=1\nv=theirs\n");
        ASSERT_EQ(std::rename((section + ".other").c_str(), section.c_str()), 0);
        close(lock);
        EXPECT_EQ(import.Exit(), replace ? 0 : 1);
        const std::string out = import.WaitFor(replace ? "~A: written" : "~A: conflict");
        EXPECT_NE(out.find(replace ? "~A: written\n" : "~A: conflict\n"), std::string::npos) << out;
        EXPECT_EQ(GetString("~A", "v"), replace ? "mine" : "theirs");
    }
}

// A failed flush of the directory after the rename leaves the new section in place:
// the write says so, and never that it was not written.
TEST_F(LreputilExport, AFailedDirectoryFlushAfterTheRenameSaysTheSectionIsWritten) {
    SetString("~A", "keep", "1");
    const SectionPlan plan{"~A", true, {{"v", false, "", "new"}}};
    std::vector<hxos::Call> calls;
    {
        FaultSystem clean(Root());
        hxos::ScopedSystem scope(clean);
        bool written = false;
        ASSERT_FALSE(ApplyPlan(plan, false, &written).IsError());
        calls = clean.Calls();
    }
    Tool({"reg", "unset", "~A", "v"});
    // The directory's flush is the last sync of the write.
    const size_t flush =
        calls.rend() - std::find(calls.rbegin(), calls.rend(), hxos::Call::kSync) - 1;
    ASSERT_GT(flush,
              static_cast<size_t>(std::find(calls.begin(), calls.end(), hxos::Call::kRename) -
                                  calls.begin()));
    FaultSystem system(Root());
    system.FailCall(flush, EIO);
    bool written = false;
    CKoError error;
    {
        hxos::ScopedSystem scope(system);
        error = ApplyPlan(plan, false, &written);
    }
    EXPECT_EQ(error.ErrNo(), EIO) << error.AsString();
    EXPECT_TRUE(written);
    EXPECT_EQ(GetString("~A", "v"), "new");
    const std::string text = ErrorText(error);
    EXPECT_NE(text.find("written, but its durability is not confirmed"), std::string::npos) << text;
    EXPECT_EQ(text.find("not written"), std::string::npos) << text;
}

}  // namespace
