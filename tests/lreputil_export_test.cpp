// Export and import: a registry's sections carried through a file byte for byte,
// written back one whole section at a time, and never over a stored value unless
// asked to.

#include <gtest/gtest.h>
#include <hxos/System.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/HXRegistryAdmin.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ExportFormat.h"
#include "FaultSystem.h"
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
    EXPECT_EQ(second.out, first.out);
    EXPECT_EQ(json::parse(first.out)["sections"].size(), 40u);
    EXPECT_EQ(ToolJson({"export", "--key", "~Gen"})["sections"].size(), 40u);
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
            ApplyPlan(
                SectionPlan{"~P", true, {{"a", true, "old", "new"}, {"b", true, "old", "new"}}});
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
