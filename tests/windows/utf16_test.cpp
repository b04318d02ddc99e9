/*
 * Checks platform::utf8_to_utf16 and platform::utf16_to_utf8 against table rows in both
 * directions. Well-formed text must round-trip exactly, including characters outside the BMP and
 * an embedded NUL. Malformed UTF-8 and a lone UTF-16 surrogate must each become U+FFFD, so neither
 * conversion drops input or fails on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/utf16.h"

namespace {

using namespace std::string_view_literals;

// One row per case; the name is streamed into each failing EXPECT so the report says which row
// broke. The views carry explicit lengths, so the embedded-NUL row stays three units on both sides
// instead of stopping at the NUL.
struct Conversion {
    const char* name;
    std::string_view utf8;
    std::wstring_view utf16;
};

TEST(Utf16, ConvertsBothWays) {
    const Conversion rows[] = {
        {"empty", ""sv, L""sv},
        {"ascii", "C:\\Users\\me\\report.html"sv, L"C:\\Users\\me\\report.html"sv},
        {"latin", "na\xc3\xafve caf\xc3\xa9"sv, L"na\u00efve caf\u00e9"sv},
        {"cjk", "\xe6\x97\xa5\xe6\x9c\xac"sv, L"\u65e5\u672c"sv},
        // Outside the BMP: one surrogate pair.
        {"astral", "\xf0\x9d\x84\x9e!"sv, L"\xd834\xdd1e!"sv},
        {"embedded nul", "a\0b"sv, L"a\0b"sv},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(platform::utf8_to_utf16(row.utf8), row.utf16) << row.name;
        EXPECT_EQ(platform::utf16_to_utf8(row.utf16), row.utf8) << row.name;
    }
}

TEST(Utf16, MalformedUtf8BecomesReplacementCharacters) {
    const Conversion rows[] = {
        {"stray continuation byte", "a\x80z"sv, L"a\xfffdz"sv},
        {"truncated sequence at the end", "ab\xc3"sv, L"ab\xfffd"sv},
        {"byte that never occurs", "\xff"sv, L"\xfffd"sv},
    };
    for (const auto& row : rows) EXPECT_EQ(platform::utf8_to_utf16(row.utf8), row.utf16) << row.name;
}

TEST(Utf16, LoneSurrogateBecomesReplacementCharacter) {
    EXPECT_EQ(platform::utf16_to_utf8(L"x\xd800y"sv), "x\xef\xbf\xbdy");
}

}  // namespace
