// CefKit calls that need no browser: settings, the graphics vendor, argument checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "cefkit/CefKit.h"
#include "testsupport/TempDir.h"

namespace {

using testsupport::TempDir;

// Writes a file below dir, making its folders.
void WriteFile(const TempDir& dir, const std::string& name, const std::string& content) {
    // Names may contain folders, as in "card0/device/vendor", so the parents are made before the
    // write.
    std::filesystem::create_directories(std::filesystem::path(dir.file(name)).parent_path());
    dir.write(name, content);
}

// Builds one request whose value buffer is filled with 'z', so a test can tell bytes the library
// wrote from bytes it left alone.
CefKit_Setting Request(const char* key, int operation = CEFKIT_SETTING_READ,
                       int size = CEFKIT_SETTING_VALUE_SIZE) {
    CefKit_Setting s{};
    s.operation = operation;
    s.key = key;
    memset(s.value, 'z', sizeof(s.value));  // what is not written stays visible
    s.size = size;
    return s;
}

TEST(CefKitSettings, ReadsTheSettingsFileIntoEachBufferWithinItsSize) {
    TempDir dir;
    // Longer than the 1023 bytes a value can hold beside its terminator, so it must come back cut.
    const std::string longValue(1500, 'v');
    // 1021 ASCII bytes, then a three-byte character that would straddle the 1023-byte limit.
    const std::string straddling = std::string(1021, 'a') + "\xe4\xb8\xad";
    // The lines cover blanks around the equals sign and at the line's end, a comment line and a
    // key with nothing after it.
    const std::string file =
        dir.write("ketu.ini",
                  "url=http://127.0.0.1:8000/home\npwlogin = http://login.test \n# c=1\n"
                  "long=" +
                      longValue + "\nwide=" + straddling + "\nempty=\n");
    setenv("KETU_SETTINGS_FILE", file.c_str(), 1);

    CefKit_Setting s[] = {Request("url"),    Request("pwlogin"),   Request("missing"),
                          Request("long"),   Request("wide"),      Request("empty"),
                          Request("url", 1), Request("url", 0, 5), Request(nullptr)};
    // Five of the nine requests end with text in their buffer: url, pwlogin, long, wide and the
    // shortened url. That is the count expected here.
    EXPECT_EQ(5, CefKit_Settings(s, sizeof(s) / sizeof(s[0])));
    EXPECT_STREQ("http://127.0.0.1:8000/home", s[0].value);
    EXPECT_STREQ("http://login.test", s[1].value);
    EXPECT_STREQ("", s[2].value);
    EXPECT_EQ(std::string(1023, 'v'), std::string(s[3].value));
    EXPECT_EQ(std::string(1021, 'a'), std::string(s[4].value));  // never half a character
    EXPECT_STREQ("", s[5].value);
    EXPECT_STREQ("", s[6].value);  // only reading is offered
    // Size 5 leaves room for four characters and the terminator at index 4, so index 5 must still
    // hold the filler.
    EXPECT_STREQ("http", s[7].value);
    EXPECT_EQ('z', s[7].value[5]);  // nothing beyond the given size
    EXPECT_STREQ("", s[8].value);

    // With size 0 not even a terminator may be written.
    CefKit_Setting none = Request("url", 0, 0);
    EXPECT_EQ(0, CefKit_Settings(&none, 1));
    EXPECT_EQ('z', none.value[0]);
    EXPECT_EQ(0, CefKit_Settings(nullptr, 1));

    // The variable now names a file that does not exist. Nothing is counted, but the value is
    // still set to an empty string in place of the filler.
    setenv("KETU_SETTINGS_FILE", dir.file("absent.ini").c_str(), 1);
    CefKit_Setting gone = Request("url");
    EXPECT_EQ(0, CefKit_Settings(&gone, 1));
    EXPECT_STREQ("", gone.value);
    unsetenv("KETU_SETTINGS_FILE");
}

struct VendorCase {
    const char* name;
    const char* cards;  // "card:vendor:boot_vga;..."
    const char* expected;
};

class CefKitVendor : public ::testing::TestWithParam<VendorCase> {};

// Lays out a folder tree like the one the library looks through for graphics cards, points
// CEFKIT_DRM_ROOT at it and asks for the vendor. The returned length leaves out the terminator.
TEST_P(CefKitVendor, AnswersTheBootDisplayVendorInLowerCase) {
    TempDir dir;
    std::string cards = GetParam().cards;
    size_t start = 0;
    while (start < cards.size()) {
        size_t end = cards.find(';', start);
        if (end == std::string::npos) end = cards.size();
        const std::string item = cards.substr(start, end - start);
        // For "card0:0x8086:0" the colons are at 5 and 12, so the card is "card0", the vendor is
        // the 6 characters from 6, and the flag is "0".
        const size_t a = item.find(':'), b = item.find(':', a + 1);
        const std::string card = item.substr(0, a);
        WriteFile(dir, card + "/device/vendor", item.substr(a + 1, b - a - 1) + "\n");
        WriteFile(dir, card + "/device/boot_vga", item.substr(b + 1) + "\n");
        // After the last item end equals the size, so start passes it and the loop stops.
        start = end + 1;
    }
    setenv("CEFKIT_DRM_ROOT", dir.path().c_str(), 1);
    char buffer[256];
    // The filler makes a missing terminator show up in the string comparison.
    memset(buffer, 'x', sizeof(buffer));
    const int length = CefKit_GetOSFeature(CEFKIT_FEATURE_GRAPHICS_VENDOR, buffer, sizeof(buffer));
    EXPECT_STREQ(GetParam().expected, buffer);
    EXPECT_EQ(static_cast<int>(strlen(GetParam().expected)), length);
    unsetenv("CEFKIT_DRM_ROOT");
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CefKitVendor,
    ::testing::Values(VendorCase{"amd", "card0:0x1002:1", "ati"},
                      VendorCase{"bootFirst", "card0:0x8086:0;card1:0x10de:1", "nvidia"},
                      VendorCase{"noBootFlag", "card0:0x8086:0;card1:0x10de:0", "intel"},
                      VendorCase{"unknownSkipped", "card0:0x9999:1;card1:0x1af4:0", "virtio"},
                      VendorCase{"unknownOnly", "card0:0x9999:1", ""},
                      VendorCase{"connectorIgnored", "card0-HDMI-A-1:0x1002:1", ""}),
    [](const ::testing::TestParamInfo<VendorCase>& info) { return std::string(info.param.name); });

// Having no device is an answer, length 0 with an empty string. An unknown feature or an unusable
// buffer is an error, -1, though a usable buffer is still emptied.
TEST(CefKitFeatures, NoDevicesUnknownFeaturesAndBadBuffers) {
    TempDir dir;
    setenv("CEFKIT_DRM_ROOT", dir.file("none").c_str(), 1);
    char buffer[8];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(0, CefKit_GetOSFeature(CEFKIT_FEATURE_GRAPHICS_VENDOR, buffer, sizeof(buffer)));
    EXPECT_STREQ("", buffer);
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(-1, CefKit_GetOSFeature(5, buffer, sizeof(buffer)));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(-1, CefKit_GetOSFeature(CEFKIT_FEATURE_GRAPHICS_VENDOR, nullptr, 8));
    EXPECT_EQ(-1, CefKit_GetOSFeature(CEFKIT_FEATURE_GRAPHICS_VENDOR, buffer, 0));

    // A buffer too small for the name gets its beginning.
    WriteFile(dir, "drm/card0/device/vendor", "0x10de\n");
    setenv("CEFKIT_DRM_ROOT", dir.file("drm").c_str(), 1);
    // Size 4 holds "nvi" and the terminator; the result is the length written, not the full length
    // of "nvidia".
    EXPECT_EQ(3, CefKit_GetOSFeature(CEFKIT_FEATURE_GRAPHICS_VENDOR, buffer, 4));
    EXPECT_STREQ("nvi", buffer);
    unsetenv("CEFKIT_DRM_ROOT");
}

// No application has been configured in this test, so each call has to return -1 at once, with
// usable arguments as well as with null ones or a negative width.
TEST(CefKitCalls, WithoutAnApplicationNothingRunsAndNothingCrashes) {
    char name[] = "prog";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(-1, CefKit_AppRun(1, argv));
    CefKit_Message m{};
    m.type = CEFKIT_MSG_RUN_SCRIPT;
    EXPECT_EQ(-1, CefKit_PostMessage(&m));  // no application object: refused, not queued
    EXPECT_EQ(-1, CefKit_PostMessage(nullptr));
    EXPECT_EQ(-1, CefKit_CreateBrowser(1, 0, 0, 10, 10, "about:blank", nullptr));
    EXPECT_EQ(-1, CefKit_CreateBrowser(1, 0, 0, -1, 10, "about:blank", nullptr));
    EXPECT_EQ(-1, CefKit_LoadURL(1, "about:blank"));
    EXPECT_EQ(-1, CefKit_LoadURL(1, nullptr));
}

}  // namespace
