// The registry of the platform stand-in, through its public calls and real files.

#include <gmock/gmock.h>
#include <lreputils/ClientProperties.h>
#include <lreputils/EvDebug.h>
#include <lreputils/HXPI_Focus.h>
#include <lreputils/HXPI_LinkClient.h>
#include <lreputils/HXPlatformInfo.h>
#include <lreputils/HXPlatformSettings.h>
#include <lreputils/HXRegistryAdmin.h>
#include <lreputils/LREPUtils.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "FaultSystem.h"
#include "SectionFile.h"
#include "TestRegistry.h"

using hxpi::SectionContent;
using ::testing::HasSubstr;
using ::testing::Not;
using Values = std::vector<std::pair<std::string, std::string>>;

namespace {

// Returns true whenever ListValues reports no error and drops the exists flag, so a section that
// does not exist also counts as success, with an empty list.
bool List(std::string_view key, Values* values) {
    bool exists = false;
    return !HXRegistryAdmin::ListValues(key, values, &exists).IsError();
}

// Each test owns one HXPlatformInfo. The helpers turn its C-string, pointer and bool calls into
// plain strings, so expectations can compare values directly.
class RegistryStore : public RegistryTest {
  protected:
    // A failed read gives "<missing>", which sets it apart from a stored empty string. "<unset>"
    // would only come back if getString reported success without writing its output.
    std::string Get(const std::string& key, const std::string& name) {
        std::string value = "<unset>";
        if (!m_registry.getString(key.c_str(), name.c_str(), &value)) return "<missing>";
        return value;
    }
    // Arguments go through c_str(), so a name or value with a NUL byte would be cut at that byte.
    // Cases that need a NUL call HXRegistryAdmin directly instead.
    bool Set(const std::string& key, const std::string& name, const std::string& value) {
        return m_registry.setRegString(key.c_str(), name.c_str(), value.c_str());
    }
    // Holds the message of this object's latest failed call, so tests read it right after the call
    // they examine.
    std::string Error() const { return m_registry.getLastErrorMsg(); }

    HXPlatformInfo m_registry;
};

TEST_F(RegistryStore, AwkwardNamesAndValuesRoundTrip) {
    // Every pair holds bytes that a line-based name=value file would misread if stored raw: line
    // breaks, CRs, "=", backslashes, leading comment marks, blanks, an empty value and high bytes.
    // The order matters too, because the listing is compared to this vector as it stands.
    const Values cases = {
        {"plain", "value"},
        {"new\nline", "first\nsecond\n"},
        {"carriage\rreturn", "a\r\nb\r"},
        {"equals=in=name", "x=y=z"},
        {"back\\slash", "\\n is not a newline\\"},
        {"#looks like a comment", "#not a comment"},
        {"!bang", "!"},
        {"empty", ""},
        {" blanks ", "  "},
        {"8bit\xc3\xa9\x80", "\xff\xfe\x01\x7f"},
    };
    const std::string key = "~Awkward/Section";
    // All values are written before any is read, so every read meets a section that already holds
    // all ten lines.
    for (const auto& [name, value] : cases) ASSERT_TRUE(Set(key, name, value)) << Error();

    for (const auto& [name, value] : cases) EXPECT_EQ(Get(key, name), value) << name;
    Values listed;
    ASSERT_TRUE(List(key, &listed));
    // ListValues must return the pairs in the order they were first set, with each name and value
    // decoded back to its original bytes.
    EXPECT_EQ(listed, cases);
    // One line per value: nothing in a name or value breaks a line.
    SectionContent file = SectionContent::Parse(ReadFile(SectionFile(key)));
    // One parsed line per value shows that every line break, CR and "=" inside a name or value was
    // escaped rather than written raw.
    EXPECT_EQ(file.Lines().size(), cases.size());
}

TEST_F(RegistryStore, SpellingsOfOneKeyReachOneFile) {
    // The value is set through the "~" spelling. Its file is the section path with ".properties"
    // appended under the focus directory.
    ASSERT_TRUE(Set("~ServiceBay/LREP", "sName", "one"));
    EXPECT_TRUE(PathExists(FocusPath("ServiceBay/LREP.properties")));
    // The spellings differ by a missing "~", backslash separators, a doubled separator and a
    // trailing separator.
    for (const char* spelling : {"ServiceBay/LREP", "~ServiceBay\\LREP", "ServiceBay//LREP/"}) {
        EXPECT_EQ(Get(spelling, "sName"), "one") << spelling;
        std::string path;
        // ResolveKey gives the section path without the ".properties" suffix, and every spelling
        // must give that same path.
        EXPECT_FALSE(HXRegistryAdmin::ResolveKey(spelling, &path).IsError());
        EXPECT_EQ(path, FocusPath("ServiceBay/LREP"));
    }
}

TEST_F(RegistryStore, RefusedKeysTouchNothing) {
    // Reason text shared by keys with a component ending in ".properties", ".properties.lock" or
    // ".properties.tmp". These are the suffixes of a section's file, its lock and its temporary,
    // so such a key could collide with another section's files.
    const char* const kReserved = "a component ends like a file the registry keeps";
    struct Case {
        std::string key;
        const char* reason;
    };
    // Each key goes with the reason its refusal must quote. The reserved suffixes are tried both
    // as the last component and as a middle one.
    const Case cases[] = {
        {"", "it is empty"},
        {"~", "it names no section"},
        {"/", "it names no section"},
        {"~\\//", "it names no section"},
        {std::string("a\0b", 3), "it holds a NUL byte"},
        {".", "it has a \".\" component"},
        {"..", "it has a \"..\" component"},
        {"a/./b", "it has a \".\" component"},
        {"a/../b", "it has a \"..\" component"},
        {"..\\x", "it has a \"..\" component"},
        {"~ServiceBay/..", "it has a \"..\" component"},
        // Components that would stand where a section keeps its files.
        {"~A/m.properties", kReserved},
        {"~A/m.properties/x", kReserved},
        {"~A/m.properties.lock", kReserved},
        {"A\\m.properties.lock\\x", kReserved},
        {"~A/m.properties.tmp", kReserved},
        {"~m.properties.tmp/x", kReserved},
    };
    for (const Case& c : cases) {
        std::string path = "untouched";
        // A refusal must carry EINVAL and the quoted reason, and it must leave the output path as
        // it was.
        const CKoError refused = HXRegistryAdmin::ResolveKey(c.key, &path);
        EXPECT_EQ(refused.ErrNo(), EINVAL) << c.key;
        EXPECT_THAT(refused.AsString(), HasSubstr(c.reason));
        EXPECT_EQ(path, "untouched");
        // Set and Get pass the key through c_str(), which would end "a\0b" at the NUL and leave
        // the valid key "a". So the NUL case is checked through ResolveKey alone.
        if (c.key.find('\0') != std::string::npos) continue;
        EXPECT_FALSE(Set(c.key, "sName", "v"));
        // The failing setter's message quotes the key as given, followed by the same reason
        // ResolveKey returned.
        EXPECT_THAT(Error(), HasSubstr("key \"" + c.key + "\" refused: " + c.reason));
        EXPECT_EQ(Get(c.key, "sName"), "<missing>");
        EXPECT_EQ(HXRegistryAdmin::UnsetValue(c.key, "sName").ErrNo(), EINVAL);
    }
    // No refused key may create anything, not even the registry root directory.
    EXPECT_FALSE(PathExists(Root()));
}

TEST_F(RegistryStore, BadArgumentsAndFocusesFailCleanly) {
    // Starts at 5 so the final check can show that none of the failed reads wrote to it.
    int number = 5;
    std::string text;
    // A null key, name, output or value, and an empty name, each make the call return false rather
    // than crash. Only the messages for the null key and the empty name are checked.
    EXPECT_FALSE(m_registry.getRegInt(nullptr, "n", &number));
    EXPECT_THAT(Error(), HasSubstr("key is null"));
    EXPECT_FALSE(m_registry.getRegInt("~K", nullptr, &number));
    EXPECT_FALSE(m_registry.getRegInt("~K", "n", nullptr));
    EXPECT_FALSE(m_registry.getString("~K", "s", nullptr));
    EXPECT_FALSE(m_registry.setRegString("~K", "s", nullptr));
    EXPECT_FALSE(m_registry.setRegString("~K", nullptr, "v"));
    EXPECT_FALSE(m_registry.setRegInt("~K", "", 1));
    EXPECT_THAT(Error(), HasSubstr("empty value name"));
    EXPECT_TRUE(HXRegistryAdmin::UnsetValue("~K", "").IsError());
    EXPECT_EQ(number, 5);

    // None of these can serve as a single path component: empty, ".", "..", and one holding a
    // separator. Each one makes the next write fail with the focus quoted in the message.
    for (const char* focus : {"", ".", "..", "a/b"}) {
        HXPlatformSettings::setFocus(focus);
        EXPECT_FALSE(Set("~K", "s", "v")) << focus;
        EXPECT_THAT(Error(), HasSubstr("focus \"" + std::string(focus) + "\" refused"));
    }
    // Restores focusA, which later checks in the suite read back through HXPI_Focus. The root
    // still being absent shows that the refused focuses created no directories.
    HXPlatformSettings::setFocus("focusA");
    EXPECT_FALSE(PathExists(Root()));
}

TEST_F(RegistryStore, IntegersMustBeWholeDecimalNumbersIn32Bits) {
    struct Case {
        const char* text;
        bool valid;
        int value;
    };
    // Accepted: an optional sign, leading zeros, and the full signed 32-bit range. Refused: one
    // past either end, overflow, empty text, surrounding blanks, trailing text, a lone sign, hex
    // and decimals.
    const Case cases[] = {
        {"2147483647", true, INT_MAX},
        {"-2147483648", true, INT_MIN},
        {"+5", true, 5},
        {"-0", true, 0},
        {"007", true, 7},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1x", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"0x10", false, 0},
        {"1.0", false, 0},
    };
    for (const Case& c : cases) {
        // The number is stored as text, so getRegInt has to parse exactly these bytes.
        ASSERT_TRUE(Set("~Numbers", "nValue", c.text));
        // 4711 is a sentinel that a refused parse must leave untouched. For example, "2147483648"
        // is INT_MAX + 1, so it is refused and value stays 4711.
        int value = 4711;
        EXPECT_EQ(m_registry.getRegInt("~Numbers", "nValue", &value), c.valid) << c.text;
        EXPECT_EQ(value, c.valid ? c.value : 4711) << c.text;
        if (!c.valid) {
            EXPECT_THAT(Error(), HasSubstr("\"nValue\""));
        }
    }
    // setRegInt must write text that getRegInt reads back exactly, at both ends of the range and
    // at -1 and 0.
    for (int number : {INT_MIN, -1, 0, INT_MAX}) {
        int value = 4711;
        ASSERT_TRUE(m_registry.setRegInt("~Numbers", "nValue", number));
        ASSERT_TRUE(m_registry.getRegInt("~Numbers", "nValue", &value));
        EXPECT_EQ(value, number);
    }
}

TEST_F(RegistryStore, MissingValueMessageNamesValueSectionAndFile) {
    int value = 3;
    // Nothing has created this section yet, but the miss still names the file the section would
    // use.
    EXPECT_FALSE(m_registry.getRegInt("~ServiceBay/LREP", "bFORCEFULL", &value));
    const std::string file = SectionFile("~ServiceBay/LREP");
    EXPECT_THAT(Error(), HasSubstr("value \"bFORCEFULL\" not found in section "
                                   "\"~ServiceBay/LREP\" (" +
                                   file + ")"));
    // Once the section exists because another value was set, a miss in it still names its file.
    ASSERT_TRUE(Set("~ServiceBay/LREP", "other", "1"));
    EXPECT_EQ(Get("~ServiceBay/LREP", "bFORCEFULL"), "<missing>");
    EXPECT_THAT(Error(), HasSubstr(file));
    EXPECT_EQ(value, 3);
}

// A name's bytes that would garble a log line show as \xHH in the text of a miss
// wherever they fall in the eight-byte steps that the text is scanned in; no other
// byte is changed.
TEST_F(RegistryStore, AMissShowsEveryControlByteOfTheNameAndNoOther) {
    // Control bytes are placed at offsets 0, 7, 8 and 15, several sit in one name, and the last
    // name holds only printable and high bytes, which must pass through unchanged.
    const std::string names[] = {"\x01",
                                 "abcdefg\x1f",
                                 "abcdefgh\x7f",
                                 "abcdefghijklmno\n",
                                 "tab\there, del\x7f, end",
                                 " ~\x80\xff sixteen bytes or more"};
    for (const std::string& name : names) {
        std::string shown;
        // The expected text follows the same rule as the message: bytes below 0x20, and 0x7f,
        // become a lowercase \xHH. Every other byte, including 0x80 and above, is copied as it is.
        for (const char c : name) {
            const unsigned char byte = static_cast<unsigned char>(c);
            // Four characters and the terminator fit in this buffer, so snprintf never truncates.
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += byte < 0x20 || byte == 0x7f ? escaped : std::string(1, c);
        }
        int value = 0;
        // None of these names is set, so each read misses and reports the name.
        EXPECT_FALSE(m_registry.getRegInt("~ServiceBay/LREP", name.c_str(), &value));
        EXPECT_THAT(Error(), HasSubstr("value \"" + shown + "\" not found")) << shown;
    }
}

// So do a key's, whatever name is asked for.
TEST_F(RegistryStore, AMissShowsAControlByteOfTheKey) {
    int value = 0;
    // A key ending in a control byte is not refused for a read. The miss reports it with the byte
    // escaped the same way.
    EXPECT_FALSE(m_registry.getRegInt("~ServiceBay/LREP\x01", "nX", &value));
    EXPECT_THAT(Error(),
                HasSubstr("value \"nX\" not found in section \"~ServiceBay/LREP\\x01\" ("));
}

// The administration calls that the registry class once offered answer as the
// calls they stand for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST_F(RegistryStore, TheKeptAdministrationCallsAnswerAsTheAdministrationInterface) {
    const std::string key = "~Jobs/App_33/57/datavol1";
    std::string path;
    // A null refusal pointer is accepted when the key is valid.
    ASSERT_TRUE(HXPlatformInfo::resolveKey(key, &path, nullptr));
    EXPECT_EQ(path, FocusPath("Jobs/App_33/57/datavol1"));
    std::string refusal;
    // For a refused key, the reason goes into the refusal string.
    EXPECT_FALSE(HXPlatformInfo::resolveKey("~a/../b", &path, &refusal));
    EXPECT_THAT(refusal, HasSubstr("\"..\" component"));

    // Starts as an EIO error, so the test can see that the call overwrites it. Afterwards it holds
    // no error even though the value is missing.
    CKoError made = FXErrorUtil::ErrorErrNo(FXCodeLocation("test", "", 0), EIO, "unset");
    int number = -1;
    // The value is missing, so the call returns false, but it still makes the section: the file
    // exists and is empty.
    EXPECT_FALSE(
        m_registry.makeSectionAndGetRegInt(key.c_str(), "nValue", &number, &made, nullptr));
    EXPECT_FALSE(made.IsError()) << made.AsString();
    EXPECT_EQ(ReadFile(SectionFile(key)), "");
    ASSERT_TRUE(Set(key, "nValue", "42"));
    EXPECT_TRUE(m_registry.makeSectionAndGetRegInt(key.c_str(), "nValue", &number, &made, nullptr));
    EXPECT_EQ(number, 42);
    std::string text;
    // This call returns the int 1 on success and reads the stored text of the integer value.
    EXPECT_EQ(m_registry.makeSectionAndGetString(key.c_str(), "nValue", &text, &made, nullptr), 1);
    EXPECT_EQ(text, "42");

    // listReg and unsetReg answer as ListValues and UnsetValue do, and unsetReg refuses a key with
    // a ".." component.
    Values listed;
    ASSERT_TRUE(m_registry.listReg(key.c_str(), &listed));
    EXPECT_EQ(listed, (Values{{"nValue", "42"}}));
    EXPECT_TRUE(m_registry.unsetReg(key.c_str(), "nValue"));
    EXPECT_EQ(Get(key, "nValue"), "<missing>");
    EXPECT_FALSE(m_registry.unsetReg("~a/../b", "nValue"));

    // A section that cannot be made names its file.
    WriteFile(FocusPath("Blocked"), "a file where a directory should be");
    std::string file;
    EXPECT_TRUE(HXPlatformInfo::makeSection("~Blocked/Section", &file).IsError());
    EXPECT_EQ(file, SectionFile("~Blocked/Section"));
}
#pragma GCC diagnostic pop

// A read may come short anywhere (network and user-space file systems cut them);
// a short read does not end a section, for readers and for the writer's
// read-modify-write alike.
TEST_F(RegistryStore, ShortReadsLoseNothing) {
    const std::string key = "~Short/Reads";
    const Values stored = {{"alpha", "value-of-alpha"},
                           {"delta", "value-of-delta"},
                           {"epsilon", std::string(300, 'e')}};
    // Cuts of 1 to 7 bytes split lines and escapes at every position. A 64-byte cut splits the
    // 300-byte value. A 4096-byte cut exceeds the whole section.
    for (size_t cut : {1, 2, 3, 7, 64, 4096}) {
        SCOPED_TRACE("reads cut to " + std::to_string(cut) + " bytes");
        // Each round starts from an empty root, so the file before the faults is always the same
        // three lines.
        RemoveTree(Root());
        ASSERT_EQ(mkdir(Root().c_str(), 0755), 0);
        for (const auto& [name, value] : stored) ASSERT_TRUE(Set(key, name, value));
        // Read before the fault system is installed, with the ordinary file calls.
        const std::string before = ReadFile(SectionFile(key));
        FaultSystem system(Root());
        // The cut applies only inside the following block, where ScopedSystem installs this fault
        // system. The final comparison runs after the block ends.
        system.CutReadsTo(cut);
        {
            hxos::ScopedSystem scope(system);
            for (const auto& [name, value] : stored) EXPECT_EQ(Get(key, name), value);
            // The write reads the section before rewriting it. If a short read were taken as the
            // end of the file, the rewrite would drop the remaining lines.
            EXPECT_TRUE(Set(key, "zeta", "6")) << Error();
        }
        // All three lines survive byte for byte, and the new value is appended last.
        EXPECT_EQ(ReadFile(SectionFile(key)), before + "zeta=6\n");
    }
}

TEST_F(RegistryStore, HandWrittenLinesSurviveARewrite) {
    // These are a comment of each kind, a blank line, a whitespace-only line, a line without "=",
    // an unknown escape, a trailing backslash, an empty name, and spaces around a name and a
    // value. None of them may be lost or reformatted by a rewrite.
    const std::string kept =
        "# a comment\n"
        "! another comment\n"
        "\n"
        "   \n"
        "no equals sign here\n"
        "bad\\tescape=1\n"
        "dangling=backslash\\\n"
        "=no name\n"
        "  indented = spaced \n";
    const std::string key = "~Edited";
    // WriteFile then replaces the whole file, so "first" is no longer in it.
    ASSERT_TRUE(Set(key, "first", "x"));  // creates the directories
    WriteFile(SectionFile(key), kept + "keep=old\n" + "last=no final newline");

    // Spaces around the "=" belong to the name and the value, so the name is "  indented " and the
    // value is " spaced ".
    EXPECT_EQ(Get(key, "  indented "), " spaced ");
    EXPECT_EQ(Get(key, "last"), "no final newline");
    // Lines with an unknown escape or a dangling backslash yield no value, and "=no name" gives
    // none under the empty name.
    EXPECT_EQ(Get(key, "bad\\tescape"), "<missing>");
    EXPECT_EQ(Get(key, "dangling"), "<missing>");
    EXPECT_EQ(Get(key, ""), "<missing>");

    // Only the "keep" line changes in place. The unterminated last line gains its newline, and the
    // new value is appended after it.
    ASSERT_TRUE(Set(key, "keep", "new"));
    ASSERT_TRUE(Set(key, "added", "1"));
    EXPECT_EQ(ReadFile(SectionFile(key)),
              kept + "keep=new\n" + "last=no final newline\n" + "added=1\n");
}

TEST_F(RegistryStore, RepeatedNameLastWinsAndAWriteLeavesOneLine) {
    const std::string key = "~Repeated";
    ASSERT_TRUE(Set(key, "seed", "0"));
    // Holds two "a" lines. Reading takes the last one, and the listing puts "a" where that last
    // line stands, giving b, a, c.
    WriteFile(SectionFile(key), "a=1\nb=2\na=3\nc=4\n");
    EXPECT_EQ(Get(key, "a"), "3");
    Values listed;
    ASSERT_TRUE(List(key, &listed));
    EXPECT_EQ(listed, (Values{{"b", "2"}, {"a", "3"}, {"c", "4"}}));

    // The write keeps one "a" line at the place of the last duplicate and drops the earlier one.
    ASSERT_TRUE(Set(key, "a", "5"));
    EXPECT_EQ(ReadFile(SectionFile(key)), "b=2\na=5\nc=4\n");
}

TEST_F(RegistryStore, AHandEditIsSeenByTheNextRead) {
    ASSERT_TRUE(Set("~Live", "sValue", "before"));
    EXPECT_EQ(Get("~Live", "sValue"), "before");
    // The file changes behind the registry's back, and the next read must return the new content
    // rather than a value kept from the earlier read.
    WriteFile(SectionFile("~Live"), "sValue=after\n");
    EXPECT_EQ(Get("~Live", "sValue"), "after");
}

TEST_F(RegistryStore, FilesAre0600DirectoriesAre0755AndAReplacedFileKeepsItsMode) {
    const std::string key = "~Deep/er/Section";
    ASSERT_TRUE(Set(key, "a", "1"));
    // The section file and its ".lock" file are 0600, while the focus directory and each directory
    // the key created are 0755.
    EXPECT_EQ(PathMode(SectionFile(key)), 0600);
    EXPECT_EQ(PathMode(SectionFile(key) + ".lock"), 0600);
    // The empty path stands for the focus directory itself.
    for (const char* directory : {"", "Deep", "Deep/er"})
        EXPECT_EQ(PathMode(FocusPath(directory)), 0755) << directory;

    // The file is set to 0640 and rewritten under umask 077. It must stay 0640, so a rewrite
    // carries over the old file's mode.
    ASSERT_EQ(chmod(SectionFile(key).c_str(), 0640), 0);
    mode_t previous = umask(077);  // the mode must not depend on the writer's umask
    bool written = Set(key, "a", "2");
    // The umask is restored before any assertion can end the test, so later tests do not inherit
    // 077.
    umask(previous);
    ASSERT_TRUE(written);
    EXPECT_EQ(PathMode(SectionFile(key)), 0640);
    EXPECT_EQ(Get(key, "a"), "2");
}

// Whatever the process's umask, registry files are owner-only and directories
// are 0755 less the umask, made by a write or by the job context alike.
TEST_F(RegistryStore, ModesUnderAnyUmask) {
    // Each umask is tried from an empty root, so every file and directory is made fresh under that
    // mask.
    for (mode_t mask : {000, 022, 027, 077}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        RemoveTree(Root());
        const mode_t previous = umask(mask);
        const bool written = Set("~Deep/Section", "a", "1");
        // The job object is built and asked for its section while the mask is in effect. This
        // creates the job's directories under ServiceBay and its section file.
        LREPUtils job(0, 33, 57, "/data/vol1", "", 4711, 0, "");
        const std::string jobKey = job.GetRegSection(nullptr);
        umask(previous);
        ASSERT_TRUE(written) << Error();
        for (const std::string& file :
             {SectionFile("~Deep/Section"), SectionFile("~Deep/Section") + ".lock",
              SectionFile(jobKey)})
            EXPECT_EQ(PathMode(file), 0600) << file;
        // Directories get 0755 with the mask removed: 027 gives 0750 and 077 gives 0700. Files
        // stay 0600 under every mask.
        for (const char* directory : {"", "Deep", "ServiceBay", "ServiceBay/LREP/App_33/57",
                                      "ServiceBay/LREP/App_33/57/datavol1"})
            EXPECT_EQ(PathMode(FocusPath(directory)), 0755 & ~mask) << directory;
    }
}

TEST_F(RegistryStore, ATemporaryLeftByACrashIsIgnoredAndReplaced) {
    const std::string key = "~Crashed";
    ASSERT_TRUE(Set(key, "a", "1"));
    const std::string temporary = SectionFile(key) + ".tmp";
    // A half-written ".tmp" file with mode 0666 is what an interrupted write can leave behind.
    WriteFile(temporary, "a=half written\nb=");
    ASSERT_EQ(chmod(temporary.c_str(), 0666), 0);

    // Reads consult only the section file, never the temporary.
    EXPECT_EQ(Get(key, "a"), "1");
    EXPECT_EQ(Get(key, "b"), "<missing>");
    // The next write replaces the leftover. The result holds only the real lines plus "b=2", with
    // mode 0600 rather than 0666, and no ".tmp" remains.
    ASSERT_TRUE(Set(key, "b", "2"));
    EXPECT_EQ(ReadFile(SectionFile(key)), "a=1\nb=2\n");
    EXPECT_EQ(PathMode(SectionFile(key)), 0600);
    EXPECT_FALSE(PathExists(temporary));
}

TEST_F(RegistryStore, UnsetAndList) {
    const std::string key = "~Listed";
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(Set(key, name, std::string(name) + "!"));
    // The second unset succeeds too: removing a value that is not there is not an error.
    EXPECT_FALSE(HXRegistryAdmin::UnsetValue(key, "b").IsError());
    EXPECT_FALSE(HXRegistryAdmin::UnsetValue(key, "b").IsError());
    Values listed;
    ASSERT_TRUE(List(key, &listed));
    EXPECT_EQ(listed, (Values{{"a", "a!"}, {"c", "c!"}}));

    // A missing section lists empty and has nothing to unset; neither creates it.
    listed = {{"stale", "entry"}};
    bool exists = true;
    EXPECT_FALSE(HXRegistryAdmin::ListValues("~Nowhere/Section", &listed, &exists).IsError());
    EXPECT_TRUE(listed.empty());
    EXPECT_FALSE(exists);
    EXPECT_FALSE(HXRegistryAdmin::UnsetValue("~Nowhere/Section", "a").IsError());
    EXPECT_FALSE(PathExists(FocusPath("Nowhere")));

    // Nor does removing a value that a section does not hold: no lock file appears.
    ASSERT_FALSE(HXRegistryAdmin::MakeSection("~Bare").IsError());
    EXPECT_FALSE(HXRegistryAdmin::UnsetValue("~Bare", "a").IsError());
    // No lock file appears, so an unset with nothing to remove does not create the section's lock.
    EXPECT_FALSE(PathExists(SectionFile("~Bare") + ".lock"));
}

// A value set that cannot be stored as given is refused whole, before anything is
// written: the good values beside it are not stored, and no section is made.
TEST_F(RegistryStore, SetValuesRefusesANulOrAnEmptyNameAndWritesNothing) {
    const struct {
        const char* what;
        std::string name;
        std::string value;
        const char* why;
    } cases[] = {
        {"a NUL in a value", "sValue", std::string("ab\0cd", 5), "holds a NUL byte"},
        {"a NUL in a name", std::string("s\0Value", 7), "v", "holds a NUL byte"},
        {"an empty name", "", "v", "the name is empty"},
    };
    // Snapshot of the existing section, compared after every refused set.
    ASSERT_TRUE(Set("~Kept", "sOld", "old"));
    const std::string kept = ReadFile(SectionFile("~Kept"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both an existing section and one not yet made are tried. The first must stay byte for
        // byte the same, and the second must not appear at all.
        for (const char* key : {"~Kept", "~Refused/New"}) {
            const CKoError error =
                HXRegistryAdmin::SetValues(key, {{"sGood", "g"}, {c.name, c.value}});
            EXPECT_TRUE(error.IsError()) << key;
            EXPECT_EQ(error.ErrNo(), EINVAL) << key;
            EXPECT_THAT(error.AsString(), HasSubstr(c.why)) << key;
        }
        EXPECT_EQ(ReadFile(SectionFile("~Kept")), kept);
        EXPECT_FALSE(PathExists(FocusPath("Refused")));
    }
}

TEST_F(RegistryStore, ClientServicesReadRealSections) {
    bool isVirtual = true;
    // With no section for client 7, the call returns nonzero and leaves isVirtual as it was.
    EXPECT_NE(ClientProperties(7).isVirtualClient(isVirtual, nullptr), 0);
    EXPECT_TRUE(isVirtual);
    // isVirtual is first set to the opposite of the expected answer, so each call has to write it.
    // Any nonzero stored number, such as 2, reads as true.
    for (int stored : {0, 1, 2}) {
        ASSERT_TRUE(m_registry.setRegInt("~ClientProperties/7", "bIsVirtualClient", stored));
        isVirtual = stored == 0;
        EXPECT_EQ(ClientProperties(7).isVirtualClient(isVirtual, nullptr), 0);
        EXPECT_EQ(isVirtual, stored != 0);
    }
    // "yes" is not an integer, so the call fails. The client id 4294967295 maps to that decimal
    // section name.
    ASSERT_TRUE(Set("~ClientProperties/4294967295", "bIsVirtualClient", "yes"));
    EXPECT_NE(ClientProperties(4294967295UL).isVirtualClient(isVirtual, nullptr), 0);

    HXPI_LinkClient client;
    // With nothing stored, the answer is an empty string.
    EXPECT_STREQ(client.getJobResultsDirectory("clientB"), "");
    ASSERT_TRUE(Set("~JobResults/clientB", "sJobResultsDir", "/data/results"));
    // The parent section holds a different value, and the client's own section must win over it.
    ASSERT_TRUE(Set("~JobResults", "sJobResultsDir", "/wrong"));
    EXPECT_STREQ(client.getJobResultsDirectory("clientB"), "/data/results");
    // A null name, an empty name, "..", and names with either separator all give an empty string.
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "..", "a/b", "x\\y"})
        EXPECT_STREQ(client.getJobResultsDirectory(unusable), "") << (unusable ? unusable : "null");

    EXPECT_STREQ(HXPI_Focus::getFocus(), "focusA");
    EXPECT_STREQ(HXPI_Focus::getFocusClientName(true), "clientA");
}

TEST_F(RegistryStore, SettingsReachTheDebugLogAtOnce) {
    const std::string other = Scratch() + "/other.log";
    // Both settings take effect for EvDebug at once: level 3 is written and level 4 is filtered
    // out.
    HXPlatformSettings::setLogFile(other);
    HXPlatformSettings::setLogLevel(3);
    EXPECT_EQ(HXPlatformSettings::logFile(), other);
    EXPECT_EQ(HXPlatformSettings::logLevel(), 3);
    EXPECT_TRUE(EvDebug::Enabled(3));
    EXPECT_FALSE(EvDebug::Enabled(4));
    EvDebug().debugLvl(3, 0, "written at three");
    EvDebug().debugLvl(4, 0, "filtered at four");
    EXPECT_THAT(ReadFile(other), HasSubstr("written at three"));
    EXPECT_THAT(ReadFile(other), Not(HasSubstr("filtered at four")));

    // The value is read back as set. The last call sets a value again so "other secret" does not
    // remain.
    HXPlatformSettings::setDefaultNdmpPassword("other secret");
    EXPECT_EQ(HXPlatformSettings::defaultNdmpPassword(), "other secret");
    HXPlatformSettings::setDefaultNdmpPassword("marbles!47");
}

// What a caller keeps from the settings is current while the generation stays:
// every change of a setting that a section's place or a value depends on moves
// it, a change of the log's settings does not.
TEST_F(RegistryStore, EverySettingButTheLogsMovesTheGeneration) {
    // The current values are saved so that each "back" step can restore them.
    const std::string root = HXPlatformSettings::registryRoot();
    const std::string client = HXPlatformSettings::focusClientName();
    const std::string password = HXPlatformSettings::defaultNdmpPassword();
    // Every step, including the ones that restore a setting, sets a value different from the
    // current one and must move the generation.
    const std::vector<std::pair<const char*, std::function<void()>>> moving = {
        {"root", [&] { HXPlatformSettings::setRegistryRoot(Scratch() + "/other/"); }},
        {"root back", [&] { HXPlatformSettings::setRegistryRoot(root); }},
        {"focus", [] { HXPlatformSettings::setFocus("focusB"); }},
        {"focus back", [] { HXPlatformSettings::setFocus("focusA"); }},
        {"client name", [] { HXPlatformSettings::setFocusClientName("elsewhere"); }},
        {"client name back", [&] { HXPlatformSettings::setFocusClientName(client); }},
        {"password", [] { HXPlatformSettings::setDefaultNdmpPassword("other secret"); }},
        {"password back", [&] { HXPlatformSettings::setDefaultNdmpPassword(password); }},
    };
    for (const auto& [what, change] : moving) {
        const unsigned long before = HXPlatformSettings::generation();
        change();
        EXPECT_NE(HXPlatformSettings::generation(), before) << what;
    }
    // Setting the log's level and file again leaves the generation where it was.
    const unsigned long before = HXPlatformSettings::generation();
    HXPlatformSettings::setLogLevel(HXPlatformSettings::logLevel());
    HXPlatformSettings::setLogFile(HXPlatformSettings::logFile());
    EXPECT_EQ(HXPlatformSettings::generation(), before);
}

// The focus text a thread holds is its own: another thread's change reaches it at
// the holder's next getFocus, and no other call rewrites it in between.
TEST_F(RegistryStore, TheFocusAThreadHoldsChangesOnlyAtItsNextGetFocus) {
    // This pointer is kept across the other thread's change.
    const char* const held = HXPI_Focus::getFocus();
    ASSERT_STREQ(held, "focusA");
    // Another thread sets a longer focus. The pointer held here must still read "focusA" until
    // this thread calls getFocus again.
    std::thread([] { HXPlatformSettings::setFocus("focusBeyondAShortString"); }).join();
    EXPECT_EQ(HXPlatformSettings::focus(), "focusBeyondAShortString");
    EXPECT_STREQ(held, "focusA");
    EXPECT_STREQ(HXPI_Focus::getFocus(), "focusBeyondAShortString");
    HXPlatformSettings::setFocus("focusA");
    // After the reset, the next getFocus returns "focusA" again.
    EXPECT_STREQ(HXPI_Focus::getFocus(), "focusA");
}

// Each thread keeps its own copy of the root and focus; a change must reach a
// thread that resolved keys before it, at that thread's next call.
TEST_F(RegistryStore, ARootOrFocusChangeReachesAThreadThatReadBefore) {
    ASSERT_TRUE(Set("~Moved", "sWhere", "first"));
    const std::string first = HXPlatformSettings::registryRoot();
    std::promise<void> readOnce;
    std::promise<void> moved;
    std::vector<std::string> seen;
    // The reader makes three reads. The first comes before any change. The second comes after the
    // main thread moved the root and wrote there. The third comes after the reader itself set
    // focusB.
    std::thread reader([&] {
        HXPlatformInfo registry;
        for (int i = 0; i < 3; ++i) {
            std::string where = "<missing>";
            // A failed read leaves "<missing>" in where, so a lost change shows up in seen.
            registry.getString("~Moved", "sWhere", &where);
            seen.push_back(where);
            if (i == 0) readOnce.set_value();
            // The reader waits here, having already resolved keys against the old root, until the
            // main thread has moved the root.
            if (i == 0) moved.get_future().wait();
            // This focus change comes from the reader itself, and its next read must use it.
            if (i == 1) HXPlatformSettings::setFocus("focusB");
        }
    });
    // The main thread moves the root only after the reader's first read.
    readOnce.get_future().wait();
    HXPlatformSettings::setRegistryRoot(Scratch() + "/second/");
    // Under the new root, one value is written under focusA and another under focusB. The focus is
    // then set back to A, so the reader's second read must see "second".
    EXPECT_TRUE(Set("~Moved", "sWhere", "second"));
    HXPlatformSettings::setFocus("focusB");
    EXPECT_TRUE(Set("~Moved", "sWhere", "second, focus B"));
    HXPlatformSettings::setFocus("focusA");
    moved.set_value();
    // join orders the reader's writes to seen before the comparison below.
    reader.join();
    // The original root and focus are restored for the rest of the suite.
    HXPlatformSettings::setRegistryRoot(first);
    HXPlatformSettings::setFocus("focusA");
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "second, focus B"}));
}

TEST_F(RegistryStore, ALogFileThatCannotBeOpenedIsReportedAndTheLogStaysWhereItWas) {
    const std::string first = Scratch() + "/first.log";
    const std::string unusable = Scratch() + "/missing/debug.log";
    ASSERT_TRUE(HXPlatformSettings::setLogFile(first));
    // A path in a missing directory is refused. The log stays on the first file, and a notice with
    // the ENOENT text is written there.
    EXPECT_FALSE(HXPlatformSettings::setLogFile(unusable));
    EXPECT_EQ(HXPlatformSettings::logFile(), first);
    EXPECT_THAT(ReadFile(first), HasSubstr("cannot send the debug log to \"" + unusable +
                                           "\"; it stays on \"" + first + "\""));
    EXPECT_THAT(ReadFile(first), HasSubstr(strerror(ENOENT)));
    // A later message still goes to the first file, and the unusable path is never created.
    EvDebug().debugLvl(-1, 0, "still here");
    EXPECT_THAT(ReadFile(first), HasSubstr("still here"));
    EXPECT_FALSE(PathExists(unusable));
}

TEST_F(RegistryStore, AFailedWriteLeavesTheOldSection) {
    const std::string key = "~Guarded";
    ASSERT_TRUE(Set(key, "a", "1"));
    const std::string before = ReadFile(SectionFile(key));
    // Even root cannot create a file where a directory stands.
    const std::string temporary = SectionFile(key) + ".tmp";
    // A directory at the ".tmp" path makes the write fail. The message names that path and says it
    // is a directory, and the section keeps its old content.
    ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
    EXPECT_FALSE(Set(key, "a", "2"));
    EXPECT_THAT(Error(), HasSubstr(temporary));
    EXPECT_THAT(Error(), HasSubstr("is a directory"));
    EXPECT_EQ(ReadFile(SectionFile(key)), before);
    ASSERT_EQ(rmdir(temporary.c_str()), 0);

    // A file stands where a directory is needed. The write reports EEXIST, and the read reports
    // ENOTDIR.
    WriteFile(FocusPath("Blocked"), "");  // a file where a directory should be
    EXPECT_FALSE(Set("~Blocked/Section", "a", "1"));
    EXPECT_THAT(Error(), HasSubstr(strerror(EEXIST)));
    EXPECT_EQ(Get("~Blocked/Section", "a"), "<missing>");
    EXPECT_THAT(Error(), HasSubstr(strerror(ENOTDIR)));
}

TEST_F(RegistryStore, AWriteIntoAReadOnlyDirectoryFails) {
    // Skipped for root, because root ignores the permission bits the test depends on.
    if (geteuid() == 0) GTEST_SKIP() << "root ignores permission bits";
    const std::string key = "~ReadOnly/Section";
    ASSERT_TRUE(Set(key, "a", "1"));
    const std::string before = ReadFile(SectionFile(key));
    // The section file stays writable, yet the write must fail with EACCES. A write therefore
    // needs to create an entry in the directory.
    ASSERT_EQ(chmod(FocusPath("ReadOnly").c_str(), 0555), 0);
    bool written = Set(key, "a", "2");
    // The mode is restored before any assertion can end the test, so the directory stays writable
    // for later tests.
    chmod(FocusPath("ReadOnly").c_str(), 0755);
    EXPECT_FALSE(written);
    EXPECT_THAT(Error(), HasSubstr(strerror(EACCES)));
    EXPECT_EQ(ReadFile(SectionFile(key)), before);
}

// The point operations on the raw text give what the whole content gives.
void ExpectPointOperationsAgree(const std::string& text, const std::string& name,
                                const std::string& value) {
    // The raw-text FindValue, SetValue and UnsetValue must match parsing, editing and serialising
    // the whole content. FindValue and UnsetValue must leave their output as it was on a miss,
    // while SetValue always overwrites it.
    SCOPED_TRACE("text \"" + text + "\", name \"" + name + "\"");
    const SectionContent parsed = SectionContent::Parse(text);
    std::string found = "<untouched>";
    const std::string* expected = parsed.Find(name);
    EXPECT_EQ(hxpi::FindValue(text, name, &found), expected != nullptr);
    EXPECT_EQ(found, expected != nullptr ? *expected : "<untouched>");

    SectionContent set = parsed;
    set.Set(name, value);
    std::string spliced = "stale";
    hxpi::SetValue(text, name, value, &spliced);
    EXPECT_EQ(spliced, set.Serialise());

    SectionContent unset = parsed;
    std::string removed = "<untouched>";
    const bool wasThere = unset.Unset(name);
    EXPECT_EQ(hxpi::UnsetValue(text, name, &removed), wasThere);
    EXPECT_EQ(removed, wasThere ? unset.Serialise() : "<untouched>");
}

TEST(SectionFormat, PointOperationsAgreeWithTheWholeContent) {
    const std::string longName(300, 'L');
    const struct {
        std::string text;
        std::string name;
    } cases[] = {
        {"", "a"},
        {"\n", "a"},
        {"a=1", "a"},
        {"a=1\nb=2\na=3\nc=4", "a"},                     // the last duplicate wins, all go
        {"a=1\na=bad\\q\n", "a"},                        // an unparsed duplicate is not one
        {"xa=1\nax=2\na\n=a\n a=3\n", "a"},              // the name inside other lines
        {"#a=1\n!a=2\n\\#a=3\n", "a"},                   // comments never hold a value
        {"\\#a=1\n#a=2\n", "#a"},                        // an escaped leading "#"
        {"a\\=b=1\na\\=b=2\\n\n", "a=b"},                // "=" escaped in a name
        {"a\\!b=1\na!b=2\n\\a=3\n", "a!b"},              // an escape anywhere decodes
        {"a\\\\b=1\na\\nb=2\na\\rb=3\na\rb=4", "a\rb"},  // raw or escaped CR
        {"a\\\\b=1\na\\nb=2\n", "a\nb"},
        {"a\\\\b=1\n", "a\\b"},
        {"k=v\n", ""},
        {"=1\n=2\n", "="},
        {"a=\\n\\r\\\\x=\nb=2\n", "a"},  // escapes in a value
        {"b=1\n\n\na=2\n\n", "a"},       // blank lines kept
        {"a=1\r\nb=2\r\n", "a"},         // CRs belong to the value
        {"x=1\n" + longName + "=2\nL" + longName + "=3\n", longName},
    };
    // Each case runs with an empty value, a plain one, and one holding "=", a backslash, a
    // newline, a CR and "#".
    for (const auto& c : cases)
        for (const char* value : {"", "v", "x=y\\\n\r#"})
            ExpectPointOperationsAgree(c.text, c.name, value);
}

// The search tests many offsets at a time from the end, as wide as the processor
// goes or narrower: a value is found at every line of a long section whatever the
// alignment of its line, among names that share its first byte, its length and its
// "=" column, and the last of two wins; for a short name and for the longest and
// shortest names whose "=" the widest step still finds in the block above.
TEST(SectionFormat, AValueIsFoundAtEveryLineOfALongSection) {
    const int lines = 200;
    // The names are 3, 63, 64, 100 and 1 bytes long.
    for (const std::string& name :
         {std::string("key"), std::string(62, 'k') + "y", std::string(63, 'k') + "y",
          std::string(99, 'k') + "y", std::string("k")}) {
        // The twin differs only in its last byte. A match that compared only the first byte, the
        // length or the "=" column would take the twin.
        const std::string twin = name.substr(0, name.size() - 1) + "z";
        // Returns 200 lines with the name at lines at and again, each holding its own line number
        // as the value. Passing -1 leaves out that occurrence.
        auto section = [&](int at, int again) {
            std::string text;
            for (int i = 0; i < lines; ++i) {
                if (i == at || i == again)
                    text += name + "=" + std::to_string(i) + "\n";
                else  // now and then a name of the same first byte and length
                    text += (i % 7 == 0 ? twin + "=" : "other=") +
                            std::string(static_cast<size_t>(i % 37), 'x') + "\n";
            }
            // The last line ends the text with no newline, whether it holds the name or not.
            text.pop_back();  // a last line without its line break, a last value too
            return text;
        };
        for (const bool wide : {true, false}) {
            hxpi::AllowWideSearch(wide);
            const std::string context = name.substr(0, 8) + "... (" + std::to_string(name.size()) +
                                        " bytes), wide " + (wide ? "allowed" : "not allowed") +
                                        ", at line ";
            for (int at = 0; at < lines; ++at) {
                std::string found;
                ASSERT_TRUE(hxpi::FindValue(section(at, -1), name, &found)) << context << at;
                EXPECT_EQ(found, std::to_string(at)) << context << at;
                // Two lines hold the name: at/2 and at. The later one must win, so at 9 the lines
                // are 4 and 9 and "9" is found.
                ASSERT_TRUE(hxpi::FindValue(section(at / 2, at), name, &found)) << context << at;
                EXPECT_EQ(found, std::to_string(at)) << context << at;
            }
            std::string untouched = "untouched";
            // When no line holds the name, the search returns false.
            EXPECT_FALSE(hxpi::FindValue(section(-1, -1), name, &untouched)) << context;
            // Its last line alone holds the name, with a value shorter than the name:
            // its "=" lies above the offsets the search starts from.
            std::string last;
            // 200 filler lines come first, then the name with the one-byte value "1" on the final,
            // unterminated line.
            for (int i = 0; i < lines; ++i) last += "other=x\n";
            std::string found;
            EXPECT_TRUE(hxpi::FindValue(last + name + "=1", name, &found)) << context << "end";
            EXPECT_EQ(found, "1") << context << "end";
        }
    }
    // Wide search is allowed again for the tests that follow.
    hxpi::AllowWideSearch(true);
}

// The file format on its own: random texts made of the characters that matter.
TEST(SectionFormat, ParseAndSerialiseAgreeOnRandomTexts) {
    // The fixed seed makes every run see the same 2000 texts, so a failure repeats.
    std::mt19937 random(12345);
    // The alphabet holds two name letters, "=", the backslash, the line-break bytes, both comment
    // marks, a space, the escape letters n and r, and two high bytes.
    const std::string alphabet = "ab=\\\n\r#! nr\x80\xff";
    auto randomText = [&](size_t maxLength) {
        // The length runs from 0 to maxLength inclusive.
        std::string text(random() % (maxLength + 1), ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        return text;
    };
    for (int round = 0; round < 2000; ++round) {
        const std::string text = randomText(40);
        const SectionContent parsed = SectionContent::Parse(text);
        std::string expected = text;
        // Serialising an unchanged parse must reproduce the text exactly, adding only a final
        // newline when one is missing. An empty text stays empty.
        if (!expected.empty() && expected.back() != '\n') expected.push_back('\n');
        ASSERT_EQ(parsed.Serialise(), expected);

        SectionContent changed = parsed;
        std::string name = randomText(6), value = randomText(10);
        // An empty name is replaced because the empty name cannot be set.
        if (name.empty()) name = "n";
        changed.Set(name, value);
        // After a set, a serialise and a reparse must find the new value and give the same value
        // list. After an unset, a reparse must find nothing.
        const SectionContent reread = SectionContent::Parse(changed.Serialise());
        ASSERT_NE(reread.Find(name), nullptr);
        EXPECT_EQ(*reread.Find(name), value);
        EXPECT_EQ(reread.Values(), changed.Values());
        changed.Unset(name);
        EXPECT_EQ(SectionContent::Parse(changed.Serialise()).Find(name), nullptr);
        ExpectPointOperationsAgree(text, name, value);
        // "a" is one of the alphabet's letters, so random texts often hold it as a name, which
        // exercises hits as well as misses.
        ExpectPointOperationsAgree(text, "a", value);
    }
}

}  // namespace
