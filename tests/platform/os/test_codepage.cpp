/*
 * Checks text conversion between UTF-8, wide strings and named code pages such as GBK. The
 * conversions go both ways and compare exact bytes or lengths, including for bad input, where the
 * caller chooses between replacement and failure. The active code page is shared state, so the
 * test that changes it runs in a fixture that resets it.
 */
#include <gtest/gtest.h>

#include "ketu/os/codepage.h"

namespace {

using ketu::os::InvalidInput;

// "中文" in GBK and UTF-8.
const std::string kGbk = "\xD6\xD0\xCE\xC4";
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";

class ActiveCodePageTest : public ::testing::Test {
protected:
    // Runs even when an assertion ends the test early, so GBK doesn't stay active for later tests.
    void TearDown() override { ketu::os::SetActiveCodePage(""); }
};

TEST_F(ActiveCodePageTest, SetterSwitchesAndRestores) {
    const std::string fromLocale = ketu::os::ActiveCodePage();
    EXPECT_FALSE(fromLocale.empty());
    ketu::os::SetActiveCodePage("GBK");
    EXPECT_EQ(ketu::os::ActiveCodePage(), "GBK");
    EXPECT_EQ(ketu::os::AnsiToUtf8(kGbk), kUtf8);
    EXPECT_EQ(ketu::os::Utf8ToAnsi(kUtf8), kGbk);
    ketu::os::SetActiveCodePage("");
    EXPECT_EQ(ketu::os::ActiveCodePage(), fromLocale);
}

TEST(CodePageTest, WideIsUtf32) {
    const std::string astral = "\xF0\x9F\x98\x80";  // U+1F600, one wchar_t here
    const std::wstring wide = ketu::os::Utf8ToWide("a" + astral);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[1], static_cast<wchar_t>(0x1F600));
    EXPECT_EQ(ketu::os::WideToUtf8(wide), "a" + astral);
}

TEST(CodePageTest, InvalidInputReplacedOrRefused) {
    std::wstring wide;
    // A lone lead byte of GBK in the middle and at the end.
    ASSERT_TRUE(ketu::os::MultiByteToWide("GBK", "a\xFF" "b\xD6", wide, InvalidInput::Replace));
    EXPECT_EQ(wide, (std::wstring{L'a', 0xFFFD, L'b', 0xFFFD}));
    EXPECT_FALSE(ketu::os::MultiByteToWide("GBK", "a\xFF", wide, InvalidInput::Fail));
    // A refused conversion clears the output: the four characters from the call before are gone,
    // and so is the valid 'a'.
    EXPECT_TRUE(wide.empty());

    std::string narrow;
    // A character that GBK can't hold becomes the default character.
    ASSERT_TRUE(ketu::os::WideToMultiByte("GBK", L"x\U0001F600y", narrow, InvalidInput::Replace));
    EXPECT_EQ(narrow, "x?y");
    EXPECT_FALSE(ketu::os::WideToMultiByte("GBK", L"x\U0001F600", narrow, InvalidInput::Fail));
}

TEST(CodePageTest, UnknownCodePageFails) {
    std::wstring wide;
    EXPECT_FALSE(ketu::os::MultiByteToWide("NO-SUCH-CODESET", "abc", wide));
    std::string narrow;
    EXPECT_TRUE(ketu::os::MultiByteToWide("NO-SUCH-CODESET", "", wide));  // nothing to convert
}

TEST(CodePageTest, LongTextCrossesBufferBoundaries) {
    std::string utf8;
    for (int i = 0; i < 5000; ++i) utf8 += kUtf8;
    const std::wstring wide = ketu::os::Utf8ToWide(utf8);
    // 5000 copies of two characters are 30000 bytes of UTF-8, 10000 wide characters and, at two
    // bytes each, 20000 bytes of GBK.
    EXPECT_EQ(wide.size(), 10000u);
    EXPECT_EQ(ketu::os::WideToUtf8(wide), utf8);
    std::string gbk;
    ASSERT_TRUE(ketu::os::WideToMultiByte("GBK", wide, gbk));
    EXPECT_EQ(gbk.size(), 20000u);
}

}  // namespace
