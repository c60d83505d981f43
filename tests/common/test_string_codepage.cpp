#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PwCommon/StringUtil.h"
#include "ketu/os/codepage.h"

using ZRPW::StringUtil;

namespace {

const char kChineseUtf8[] = "\xE4\xB8\xAD\xE6\x96\x87";  // 中文
const char kChineseGbk[] = "\xD6\xD0\xCE\xC4";
const wchar_t kChineseWide[] = L"\u4e2d\u6587";
const char kGrinUtf8[] = "\xF0\x9F\x98\x80";  // U+1F600, one wide character, four bytes

// Switches the process's active code page for one test and restores the locale's afterwards.
class ActiveCodePage : public ::testing::Test {
protected:
    void Use(const char* codePage) { ketu::os::SetActiveCodePage(codePage); }
    void TearDown() override { ketu::os::SetActiveCodePage(""); }
};

using GbkCodePage = ActiveCodePage;
using Utf8CodePage = ActiveCodePage;

}  // namespace

// ---------------------------------------------------------------------------------------------
// UTF-8 and wide text

TEST(StringUtilUtf8, RoundTripsTable) {
    const struct {
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"abc", L"abc"},
        {kChineseUtf8, kChineseWide},
        {kGrinUtf8, L"\U0001F600"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},  // the std::string forms keep NULs
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", L"\u00e9t\u00e9 \u20ac"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::Utf82Unicode(c.utf8), c.wide) << c.utf8;
        EXPECT_EQ(StringUtil::Unicode2Utf8(c.wide), c.utf8) << c.utf8;
        EXPECT_EQ(StringUtil::Unicode2Utf8(c.wide.c_str()), std::string(c.utf8.c_str()));
        EXPECT_EQ(StringUtil::Utf82Unicode(c.utf8.c_str()), std::wstring(c.wide.c_str()));
    }
}

TEST(StringUtilUtf8, PointerFormsAndInvalidInput) {
    EXPECT_EQ(StringUtil::Unicode2Utf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(StringUtil::Utf82Unicode(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(StringUtil::Utf82Unicode(""), L"");
    // Each invalid byte becomes U+FFFD; nothing is lost around it.
    EXPECT_EQ(StringUtil::Utf82Unicode(std::string("a\xFF"
                                                   "b\xE4\xB8")),
              L"a\uFFFDb\uFFFD\uFFFD");
}

TEST(StringUtilUtf8, Unicode2Utf8BufferHoldsFourBytesPerCharacter) {
    const std::wstring text = L"\U0001F600\U0001F600\U0001F600";  // 12 UTF-8 bytes
    std::vector<char> buffer(64, 'Z');

    // 3 * length + 3 = 12 bytes would leave no room for the NUL: refused, buffer untouched.
    unsigned long length = 12;
    EXPECT_FALSE(StringUtil::Unicode2Utf8(text, buffer.data(), &length));
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), std::string(64, 'Z'));

    length = 13;  // 4 * length + 1
    ASSERT_TRUE(StringUtil::Unicode2Utf8(text, buffer.data(), &length));
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(std::string(buffer.data(), 12), std::string(kGrinUtf8) + kGrinUtf8 + kGrinUtf8);
    EXPECT_EQ(buffer[12], '\0');
    EXPECT_EQ(buffer[13], 'Z');  // nothing written beyond the given length

    length = 40;  // the whole given length is zeroed behind the text
    ASSERT_TRUE(StringUtil::Unicode2Utf8(L"ab", buffer.data(), &length));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(std::string(buffer.data(), 40), "ab" + std::string(38, '\0'));
    EXPECT_EQ(buffer[40], 'Z');
}

TEST(StringUtilUtf8, Unicode2Utf8BufferEdgeCases) {
    char buffer[8];
    std::memset(buffer, 'Z', sizeof buffer);
    unsigned long length = 1;
    ASSERT_TRUE(StringUtil::Unicode2Utf8(L"", buffer, &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'Z');

    length = 8;
    EXPECT_FALSE(StringUtil::Unicode2Utf8(L"a", nullptr, &length));
    EXPECT_FALSE(StringUtil::Unicode2Utf8(L"a", buffer, nullptr));
    length = 0;
    EXPECT_FALSE(StringUtil::Unicode2Utf8(L"", buffer, &length));
}

TEST(StringUtilUtf8, Utf82UnicodeBuffer) {
    std::vector<wchar_t> buffer(16, L'Z');
    unsigned long length = 6;  // input length 6: one short of length + 1
    EXPECT_FALSE(StringUtil::Utf82Unicode(kChineseUtf8, buffer.data(), &length));
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::wstring(buffer.data(), buffer.size()), std::wstring(16, L'Z'));

    length = 7;
    ASSERT_TRUE(StringUtil::Utf82Unicode(kChineseUtf8, buffer.data(), &length));
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(std::wstring(buffer.data(), 7), std::wstring(kChineseWide) + std::wstring(5, L'\0'));
    EXPECT_EQ(buffer[7], L'Z');

    // Invalid bytes take one wide character each, so length + 1 still suffices.
    const std::string invalid = "\xFF\xFF\xFF";
    length = 4;
    ASSERT_TRUE(StringUtil::Utf82Unicode(invalid, buffer.data(), &length));
    EXPECT_EQ(std::wstring(buffer.data(), length), L"\uFFFD\uFFFD\uFFFD");

    length = 1;
    ASSERT_TRUE(StringUtil::Utf82Unicode("", buffer.data(), &length));
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_FALSE(StringUtil::Utf82Unicode("a", nullptr, &length));
}

// ---------------------------------------------------------------------------------------------
// The active ANSI code page

TEST_F(GbkCodePage, RoundTripsChinese) {
    Use("GBK");
    EXPECT_EQ(StringUtil::Asci2Utf8(kChineseGbk), kChineseUtf8);
    EXPECT_EQ(StringUtil::Utf82Asci(kChineseUtf8), kChineseGbk);
    EXPECT_EQ(StringUtil::Asci2Unicode(kChineseGbk), kChineseWide);
    EXPECT_EQ(StringUtil::Unicode2Asci(kChineseWide), kChineseGbk);

    const std::string mixed = std::string("path/") + kChineseGbk + "/file-01.db";
    EXPECT_EQ(StringUtil::Utf82Asci(StringUtil::Asci2Utf8(mixed)), mixed);
    EXPECT_EQ(StringUtil::Asci2Utf8(""), "");
    EXPECT_EQ(StringUtil::Utf82Asci(""), "");
    EXPECT_EQ(StringUtil::Asci2Unicode(""), L"");
    EXPECT_EQ(StringUtil::Unicode2Asci(L""), "");
}

TEST_F(GbkCodePage, CharactersWithoutAnsiFormBecomeDefaultCharacter) {
    Use("GBK");
    EXPECT_EQ(StringUtil::Utf82Asci(std::string("a") + kGrinUtf8 + "b"), "a?b");
    EXPECT_EQ(StringUtil::Unicode2Asci(L"x\U0001F600\u4e2d"), std::string("x?") + "\xD6\xD0");
}

TEST_F(GbkCodePage, AsciAndUnicodeFormsStopAtNul) {
    Use("GBK");
    EXPECT_EQ(StringUtil::Asci2Unicode(std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(StringUtil::Unicode2Asci(std::wstring(L"ab\0cd", 5)), "ab");
}

TEST_F(GbkCodePage, InvalidBytes) {
    Use("GBK");
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {kChineseGbk, true},
        {"\xFF", false},          // not a GBK lead byte
        {"ab\x81\x20", false},    // lead byte with an invalid trail byte
        {"\xD6\xD0\xCE", false},  // cut inside a character
        {kChineseUtf8, false},    // UTF-8 bytes are not GBK here
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtil::IsvalidAsci(c.text), c.valid) << c.text;

    // Converting anyway keeps what is valid and marks the rest with U+FFFD.
    EXPECT_EQ(StringUtil::Asci2Utf8("a\xFF"), "a\xEF\xBF\xBD");
}

TEST_F(Utf8CodePage, AnsiIsUtf8) {
    Use("UTF-8");
    EXPECT_EQ(StringUtil::Asci2Utf8(kChineseUtf8), kChineseUtf8);
    EXPECT_EQ(StringUtil::Utf82Asci(kChineseUtf8), kChineseUtf8);
    EXPECT_EQ(StringUtil::Asci2Unicode(kGrinUtf8), L"\U0001F600");
    EXPECT_TRUE(StringUtil::IsvalidAsci(kChineseUtf8));
    EXPECT_FALSE(StringUtil::IsvalidAsci("\xC3\x28"));
    EXPECT_FALSE(StringUtil::IsvalidAsci(kChineseGbk));
}

TEST_F(ActiveCodePage, UnknownCodePageFailsConversionsButNotValidity) {
    Use("NO-SUCH-CODESET");
    EXPECT_EQ(StringUtil::Asci2Utf8("abc"), "");
    EXPECT_EQ(StringUtil::Utf82Asci("abc"), "");
    EXPECT_EQ(StringUtil::Asci2Unicode("abc"), L"");
    EXPECT_EQ(StringUtil::Unicode2Asci(L"abc"), "");
    // Only invalid characters make a text invalid; a code page that cannot be used does not.
    EXPECT_TRUE(StringUtil::IsvalidAsci("abc"));
    // UTF-8 conversions do not depend on the active code page.
    EXPECT_EQ(StringUtil::Utf82Unicode(kChineseUtf8), kChineseWide);
}
