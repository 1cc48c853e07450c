// find: the values whose section key, name or value match a pattern, under the
// focus or a key prefix; a secret neither shown nor probed; a section that cannot
// be read named, never skipped.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ToolTest.h"

namespace {

using nlohmann::json;

constexpr uid_t kNobody = 65534;

class LreputilFind : public ToolTest {
  protected:
    void SetUp() override {
        ToolTest::SetUp();
        SetString("~ServiceBay/LREP", "sUserName", "ndmp");
        SetString("~ServiceBay/LREP", "sPassword", "hunter2");
        SetString("~ServiceBay/LREP", "nPort", "810");
        SetString(kJobSection, "sVOL_MNPT", "/data/vol1");
        SetString("~Other", "sNote", "two\nlines\x1b[0m");
    }
};

const std::string kUser = "~ServiceBay/LREP \"sUserName\" \"ndmp\"\n";
const std::string kMasked = "~ServiceBay/LREP \"sPassword\" \"********\"\n";
const std::string kPort = "~ServiceBay/LREP \"nPort\" \"810\"\n";

struct FindCase {
    std::vector<std::string> args;
    std::string out;
};

TEST_F(LreputilFind, MatchesKeysNamesAndValuesButNeverProbesASecret) {
    const FindCase cases[] = {
        {{"^81"}, kPort},
        {{"^/data/"}, kJobSection + " \"sVOL_MNPT\" \"/data/vol1\"\n"},
        // A key matches every value of its section, a secret's masked.
        {{"LREP$"}, kUser + kMasked + kPort},
        // A name matches, the value stays masked.
        {{"Pass"}, kMasked},
        // A secret's value is searched only when it may be shown.
        {{"hunter"}, ""},
        {{"hunter", "--show-password"}, "~ServiceBay/LREP \"sPassword\" \"hunter2\"\n"},
        {{"NDMP"}, ""},
        {{"NDMP", "-i"}, kUser},
        {{"ndmp|810", "--key", "~ServiceBay"}, kUser + kPort},
        {{"ndmp|810", "--key", "~Other"}, ""},
        // Control bytes are escaped, as in all text output.
        {{"lines"}, "~Other \"sNote\" \"two\\nlines\\x1b[0m\"\n"},
    };
    for (const FindCase& c : cases) {
        std::vector<std::string> args = {"find"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(Joined(args));
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    const json matches = ToolJson({"find", "LREP$"})["matches"];
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(
        matches[1],
        json({{"key", "~ServiceBay/LREP"}, {"value_name", "sPassword"}, {"value", "********"}}));
    EXPECT_EQ(ToolJson({"find", "hunter"})["matches"], json::array());
}

TEST_F(LreputilFind, APatternThatDoesNotCompileIsAUsageError) {
    for (const char* pattern : {"(", "a{1", "[z-a]"}) {
        const ToolRun run = Tool({"find", pattern});
        EXPECT_EQ(run.status, 2) << pattern;
        EXPECT_NE(run.err.find("is no extended regular expression"), std::string::npos) << run.err;
    }
}

// Whoever cannot read a section learns which one: the others are searched, the
// run fails naming it.
TEST_F(LreputilFind, ASectionThatCannotBeReadIsNamedAndFailsTheSearch) {
    SetString("~Locked", "sNote", "ndmp");
    std::filesystem::permissions(Scratch(), std::filesystem::perms(0755));
    std::filesystem::permissions(Root(), std::filesystem::perms(0755));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root()))
        std::filesystem::permissions(entry.path(),
                                     std::filesystem::perms(entry.is_directory() ? 0755 : 0644));
    ASSERT_EQ(chmod(SectionFile("~Locked").c_str(), 0600), 0);
    const ToolRun run = Tool({"find", "ndmp"}, ToolIo::As(kNobody));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, kUser);
    EXPECT_NE(run.err.find("~Locked"), std::string::npos) << run.err;
}

}  // namespace
