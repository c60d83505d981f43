/*
 * Checks how the system version is parsed and presented, how text converts between code pages, and
 * how the account file is read. The kernel release becomes three numbers, and the version text,
 * short name and comparison are checked against those. The account tests change the working
 * directory, because the file is looked up by a relative name, and one code page test changes a
 * process-wide setting, so both must undo what they did.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "ketu/hostinfo/OsInfo.h"
#include "ketu/os/account_info.h"
#include "ketu/os/codepage.h"
#include "ketuupdate/AccountInfo.h"
#include "ketuupdate/CodePage.h"
#include "testsupport/TempDir.h"

using namespace ketu::hostinfo;
using namespace ketuupdate;

TEST(OsInfoTest, ParsesKernelReleases) {
    struct Case {
        const char* release;
        bool ok;
        unsigned major, minor, build;
    };
    // Parts are read from the left until one isn't a number, and the rest become 0: "6.x.1" gives
    // 6, 0, 0, not a build of 1. A fourth part is ignored. Only a release without a leading number
    // fails. The build 70000 is kept as 70000 - 65536 = 4464.
    const Case cases[] = {
        {"6.1.0-18-amd64", true, 6, 1, 0},
        {"5.15.153.1-microsoft-standard-WSL2", true, 5, 15, 153},
        {"6.8", true, 6, 8, 0},
        {"4.19.0", true, 4, 19, 0},
        {"3", true, 3, 0, 0},
        {"6.1.70000", true, 6, 1, 70000 & 0xFFFF},  // the build keeps its low 16 bits
        {"6.x.1", true, 6, 0, 0},
        {"", false, 0, 0, 0},
        {"linux", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting from 9 shows that all three are written even on failure, where 0 is expected.
        unsigned major = 9, minor = 9, build = 9;
        EXPECT_EQ(ParseKernelRelease(c.release, major, minor, build), c.ok) << c.release;
        EXPECT_EQ(major, c.major) << c.release;
        EXPECT_EQ(minor, c.minor) << c.release;
        EXPECT_EQ(build, c.build) << c.release;
    }
}

TEST(OsInfoTest, VersionNumbersComeFromUname) {
    struct utsname name;
    ASSERT_EQ(::uname(&name), 0);
    unsigned wantMajor, wantMinor, wantBuild;
    ASSERT_TRUE(ParseKernelRelease(name.release, wantMajor, wantMinor, wantBuild));
    unsigned major, minor, build;
    GetNtVersionNumbers(major, minor, build);
    EXPECT_EQ(major, wantMajor);
    EXPECT_EQ(minor, wantMinor);
    EXPECT_EQ(build, wantBuild);
    EXPECT_GE(major, 3u);

    EXPECT_EQ(GetOsVersionString(), FormatOsVersion(major, minor, build));
    EXPECT_EQ(GetOsVersionString(),
              std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build));
    const std::string shortName = OsShortNameFor(major, minor, build);
    EXPECT_EQ(GetOsShortNameA(), shortName);
    // Widening char by char is enough because the short name is plain ASCII.
    EXPECT_EQ(GetOsShortName(), std::wstring(shortName.begin(), shortName.end()));
}

TEST(OsInfoTest, ShortNamesAndVersionTexts) {
    EXPECT_EQ(OsShortNameFor(6, 1, 0), "linux6_1");
    EXPECT_EQ(OsShortNameFor(5, 15, 153), "linux5_15");
    // All-zero numbers are a special case in both helpers: the short name loses its numbers, and
    // the version text below becomes "0.0.111" instead of "0.0.0".
    EXPECT_EQ(OsShortNameFor(0, 0, 0), "linux");
    EXPECT_EQ(FormatOsVersion(6, 1, 0), "6.1.0");
    EXPECT_EQ(FormatOsVersion(0, 0, 0), "0.0.111");  // nothing answered
    EXPECT_EQ(GetPlatformName(), "linux");
}

TEST(OsInfoTest, IsOsAtLeastComparesInOrder) {
    unsigned major, minor, build;
    GetNtVersionNumbers(major, minor, build);
    EXPECT_TRUE(IsOsAtLeast(major, minor, build));
    EXPECT_TRUE(IsOsAtLeast(major, 0, 0));
    // The first part that differs decides, so a lower major passes even with 99 behind it. The
    // subtraction can't wrap on a kernel with a major of 1 or more.
    EXPECT_TRUE(IsOsAtLeast(major - 1, 99, 99));
    EXPECT_FALSE(IsOsAtLeast(major + 1, 0, 0));
    EXPECT_FALSE(IsOsAtLeast(major, minor + 1, 0));
    EXPECT_FALSE(IsOsAtLeast(major, minor, build + 1));
}

TEST(CodePageTest, Conversions) {
    const std::string gbk = "\xD6\xD0\xCE\xC4";  // "中文"
    EXPECT_EQ(ToWideString(CP_GBK, gbk), L"\u4E2D\u6587");
    EXPECT_EQ(ToNarrowString(CP_GBK, L"\u4E2D\u6587"), gbk);
    EXPECT_EQ(ToWideString(CP_UTF8, "\xE4\xB8\xAD"), L"\u4E2D");
    // wchar_t has 32 bits on Linux, so this character is one wide unit and becomes four UTF-8
    // bytes.
    EXPECT_EQ(ToNarrowString(CP_UTF8, L"\U0001F600"), "\xF0\x9F\x98\x80");
    // NUL-terminated texts: nothing after the first NUL counts.
    EXPECT_EQ(ToWideString(CP_UTF8, std::string("ab\0cd", 5)), L"ab");
    EXPECT_EQ(ToNarrowString(CP_UTF8, std::wstring(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(ToWideString(CP_UTF8, ""), L"");
    // An unknown code page gives the same empty result as an empty input, so a caller can't tell
    // them apart.
    EXPECT_EQ(ToWideString(4242424, "abc"), L"");  // no such code page
    EXPECT_EQ(CodePageName(CP_ACP), ketu::os::ActiveCodePage());
    EXPECT_EQ(CodePageName(1252), "CP1252");
}

TEST(CodePageTest, ActiveCodePageFollowsTheOverride) {
    ketu::os::SetActiveCodePage("GBK");
    EXPECT_EQ(ToWideString(CP_ACP, "\xD6\xD0"), L"\u4E2D");
    // The override outlives the test, so it has to be replaced here, or later CP_ACP conversions
    // would still use GBK.
    ketu::os::SetActiveCodePage("");
    EXPECT_EQ(CodePageName(CP_ACP), ketu::os::ActiveCodePage());
}

namespace {

// Runs a test inside a fresh working directory.
class AccountInfoTest : public ::testing::Test {
protected:
    // dir_ already exists here, as members are built before SetUp runs. The old directory is saved
    // before the change so that TearDown can return to it.
    void SetUp() override {
        char cwd[PATH_MAX];
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        saved_ = cwd;
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time dir_ goes away.
    void TearDown() override { ASSERT_EQ(::chdir(saved_.c_str()), 0); }

    testsupport::TempDir dir_;
    std::string saved_;
};

}  // namespace

TEST_F(AccountInfoTest, ReadsAtMost50BytesUpToTheFirstNul) {
    struct Case {
        std::string content;
        std::string narrow;
    };
    const std::string eighty(80, '7');
    // The limit and the NUL both end the text, whichever comes first: 80 digits give 50,
    // "12345\0abcdef" gives 5, and a leading NUL gives nothing.
    const Case cases[] = {
        {eighty, eighty.substr(0, 50)},
        {std::string("12345\0abcdef", 12), "12345"},
        {"10086", "10086"},
        {"", ""},
        {std::string("\0x", 2), ""},
    };
    for (const auto& c : cases) {
        dir_.write("accountinfo", c.content);
        // The relative name finds the file only because SetUp changed into the folder; the next
        // check reads it by full path.
        EXPECT_EQ(ketu::os::ReadAccountBytes(ketu::os::kAccountInfoFile), c.narrow);
        EXPECT_EQ(ketu::os::ReadAccountBytes(dir_.file("accountinfo")), c.narrow);
        // The contents are digits, so each byte widens to the same character.
        EXPECT_EQ(ReadAccountInfo(), std::wstring(c.narrow.begin(), c.narrow.end()));
    }
}

TEST_F(AccountInfoTest, MissingFileGivesEmptyText) {
    EXPECT_EQ(ketu::os::ReadAccountBytes(ketu::os::kAccountInfoFile), "");
    EXPECT_EQ(ReadAccountInfo(), L"");
}

TEST_F(AccountInfoTest, WideFormConvertsFromGbk) {
    // The literal is split because a hex escape takes in every hex digit that follows: "\xFD42"
    // would be one escape and not a byte followed by "42".
    dir_.write("accountinfo",
               "\xD5\xC5\xC8\xFD"
               "42");  // "张三42"
    // Four GBK bytes become two characters, so the 6 bytes read here give 4 wide characters.
    EXPECT_EQ(ReadAccountInfo(), L"\u5F20\u4E0942");
    EXPECT_EQ(ketu::os::ReadAccountBytes(ketu::os::kAccountInfoFile),
              "\xD5\xC5\xC8\xFD"
              "42");  // narrow: bytes as they are
}

TEST_F(AccountInfoTest, CutThroughADoubleByteCharacterStaysBounded) {
    // 49 ASCII bytes and a GBK pair: the 50-byte cut leaves half a character.
    dir_.write("accountinfo", std::string(49, 'a') + "\xD5\xC5");
    // Only the first byte of the pair is read. What it converts to is left open: the result may
    // have 49 or 50 characters, but the ASCII part must be intact.
    const std::wstring wide = ReadAccountInfo();
    ASSERT_GE(wide.size(), 49u);
    EXPECT_LE(wide.size(), 50u);
    EXPECT_EQ(wide.substr(0, 49), std::wstring(49, L'a'));
}
