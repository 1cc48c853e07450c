/*
 * Tests the number-text conversions. LREPUtil_strtoul and LREPUtil_strtohxuint64 read only leading
 * decimal digits, with no whitespace or sign, and wrap past 2^64. LREPUtil_strtoull takes what
 * strtoull takes and saturates. The writers print plain decimal that reads back unchanged.
 */
#include "Conversions.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct ParseCase {
    std::string text;
    unsigned long long value;
};

// "18446744073709551621" is 2^64+5 and wraps to 5. "99999999999999999999" minus 5*2^64 gives
// 7766279631452241919. Text that starts with any non-digit reads as 0.
TEST(ConversionsTest, LeadingDigitsOnlyWrappingModulo2To64) {
    const std::vector<ParseCase> cases = {
        {"", 0},
        {"0", 0},
        {"0042", 42},
        {"12ab", 12},
        {"12 34", 12},
        {" 42", 0},
        {"+5", 0},
        {"-5", 0},
        {"0x10", 0},
        {"\xC3\xA9"
         "1",
         0},
        {"18446744073709551615", ULLONG_MAX},
        {"18446744073709551616", 0},
        {"18446744073709551621", 5},
        {"99999999999999999999", 7766279631452241919ULL},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(LREPUtil_strtoul(c.text), c.value) << "text: " << c.text;
        EXPECT_EQ(LREPUtil_strtohxuint64(c.text), c.value) << "text: " << c.text;
    }
}

TEST(ConversionsTest, CountReaderTakesStrtoullText) {
    const std::vector<ParseCase> cases = {
        {"18446744073709551615", ULLONG_MAX},
        {"99999999999999999999", ULLONG_MAX},  // saturates instead of wrapping
        {"9223372036854775808", 9223372036854775808ULL},
        {" 42", 42},
        {"+7", 7},
        {"12abc", 12},
        {"-5", 18446744073709551611ULL},  // as a signed reading stored unsigned
        {" -1", ULLONG_MAX},
        {"abc", 0},
        {"", 0},
    };
    for (const ParseCase& c : cases) EXPECT_EQ(LREPUtil_strtoull(c.text), c.value) << c.text;
}

TEST(ConversionsTest, DecimalTextHasNoSignOrPadding) {
    std::string out = "previous text";
    // The text is written into the given string, replacing its old content, and a reference to
    // that same string is returned.
    std::string& result = LREPUtil_ultostr(out, 0);
    EXPECT_EQ(&result, &out);
    EXPECT_EQ(out, "0");
    EXPECT_EQ(LREPUtil_ultostr(out, ULONG_MAX), "18446744073709551615");
    EXPECT_EQ(LREPUtil_ultostr(out, 42), "42");

    EXPECT_EQ(LREPUtil_hxuint64tostr(0), "0");
    EXPECT_EQ(LREPUtil_hxuint64tostr(ULLONG_MAX), "18446744073709551615");
    // Each value, including 2^63 and the maximum, must survive being printed and read back by both
    // readers.
    for (HXUint64 value : {0ULL, 1ULL, 4711ULL, 9223372036854775808ULL, ULLONG_MAX}) {
        EXPECT_EQ(LREPUtil_strtohxuint64(LREPUtil_hxuint64tostr(value)), value);
        EXPECT_EQ(LREPUtil_strtoull(LREPUtil_hxuint64tostr(value)), value);
    }
}

}  // namespace
