// The tool's host pieces called directly, without a command line: what they decode
// and carry must hold whatever command uses them.

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
