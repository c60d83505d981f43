// The pieces of a crash upload inside one process: the work item's texts, the dump's uuid, the
// checks before anything is sent, and the debug print.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "ketu/os/codepage.h"
#include "ketu/os/message_window.h"
#include "ketuupdate/crash/CrashReporter.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"

namespace {

using ketuupdate::CrashUploadItem;

// The cases sit around the limit: with a capacity of 20, nineteen characters survive whole and
// twenty lose the last one, because the final element is kept for the end mark. The row of 300
// shows that a much longer text is cut to 49 instead of being refused.
TEST(CrashUploadItemTest, TextsAreCutToTheirCapacityMinusOne) {
    struct Case {
        std::wstring text;
        std::size_t capacity;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {L"", 20, L""},
        {L"updater", 20, L"updater"},
        {std::wstring(19, L'a'), 20, std::wstring(19, L'a')},
        {std::wstring(20, L'a'), 20, std::wstring(19, L'a')},
        {std::wstring(300, L'\u5b66'), 50, std::wstring(49, L'\u5b66')},
    };
    for (const Case& c : cases) {
        // Starting from 'x' gives the zero check below its force: an element that the setter
        // leaves alone would still read 'x' and fail.
        std::vector<wchar_t> field(c.capacity, L'x');
        ketuupdate::SetCrashItemText(field.data(), field.size(), c.text);
        EXPECT_EQ(c.expected, std::wstring(field.data()));
        // The rest of the field is zero-filled, the end mark included.
        for (std::size_t i = c.expected.size(); i < field.size(); ++i) EXPECT_EQ(L'\0', field[i]);
    }
}

// Both kinds of separator end a folder name, so "C:\ketu\crash\abc.dmp" yields "abc" on this
// platform too. The first ".dmp" of the file name ends the uuid: "abc.dmp.dmp" also gives "abc".
TEST(CrashUploadItemTest, UuidIsTheFileNameUpToItsFirstDmp) {
    struct Case {
        std::wstring path;
        bool ok;
        std::wstring uuid;
    };
    const std::vector<Case> cases = {
        {L"/opt/ketu/crash/0a1b-2c3d.dmp", true, L"0a1b-2c3d"},
        {L"C:\\ketu\\crash\\abc.dmp", true, L"abc"},
        {L"/crash/abc.dmp.dmp", true, L"abc"},
        {L"abc.dmp", true, L"abc"},
        {L"/opt/ketu/crash/abc.txt", false, L""},
        // A ".dmp" in a folder name does not make a dump of a file without one.
        {L"/opt/x.dmp/abc", false, L""},
        {L"", false, L""},
    };
    for (const Case& c : cases) {
        std::wstring uuid = L"unchanged";
        EXPECT_EQ(c.ok, ketuupdate::CrashDumpUuid(c.path, &uuid)) << c.path.size();
        // The output text is compared only on success. What a refused path leaves in it is not
        // part of the contract tested here.
        if (c.ok) {
            EXPECT_EQ(c.uuid, uuid);
        }
    }
}

// Both ends of an upload live in the test process: a local server that answers "ok" and a message
// window under the log porter's title. The debug print is a process-wide switch, so it goes on for
// the tests that compare its text and off again in TearDown.
class CrashUploadTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = testsupport::LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        testsupport::Route route;
        route.body = "ok";
        ASSERT_TRUE(server_->SetRoute("/crash/upload", route));
        ASSERT_TRUE(logPorter_.Create(ketuupdate::kLogPorterWindowTitle));
        ketuupdate::EnableDebugPrint(true);
    }
    void TearDown() override { ketuupdate::EnableDebugPrint(false); }

    // The base URL is widened byte by byte, which gives the right text for ASCII only.
    std::wstring Url() const {
        const std::string url = server_->baseUrl() + "/crash/upload";
        return std::wstring(url.begin(), url.end());
    }

    // Declared first, so it is built before the server and the window and destroyed after them.
    testsupport::RuntimeEnvironment root_;
    std::unique_ptr<testsupport::LocalHttpServer> server_;
    ketu::os::MessageWindow logPorter_;
};

// Each path must give -1, exactly one printed line and no upload left running. The item is moved
// into the call, so the callee owns it even when it drops the work.
TEST_F(CrashUploadTest, UnusableDumpPathIsDroppedWithCrashFileError) {
    root_.write("notes.txt", "not a dump");
    ASSERT_EQ(0, mkdir(root_.file("folder.dmp").c_str(), 0700));
    // This file exists and has dump-like content, so only its name can be the reason for refusing
    // it.
    root_.write("folder.dmp/inside", "MDMP");
    const std::vector<std::string> paths = {
        root_.file("notes.txt"),          // no ".dmp"
        root_.file("missing.dmp"),        // no such file
        root_.file("folder.dmp"),         // a folder, not a file
        root_.file("folder.dmp/inside"),  // ".dmp" only in the folder's name
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        auto item = std::make_unique<CrashUploadItem>();
        ketuupdate::SetCrashItemText(item->dumpPath, CrashUploadItem::kDumpPathCapacity,
                                     std::wstring(path.begin(), path.end()));
        // The capture covers nothing but the upload call, because the printed text is compared as
        // a whole.
        testing::internal::CaptureStderr();
        const int result = ketuupdate::UploadCrashReportTo(Url(), std::move(item));
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(-1, result);
        EXPECT_EQ("Update:crash file error: " + path + " \n", printed);
        EXPECT_EQ(0, ketuupdate::CrashUploadsRunning());
    }
    // Looked at once after the loop: a single request or message caused by one of the four paths
    // is enough to fail.
    EXPECT_TRUE(server_->Requests().empty());
    ketu::os::WindowMessage message;
    EXPECT_FALSE(logPorter_.GetMessage(message, 0));
}

TEST_F(CrashUploadTest, ReportIsSentAndLogPorterToldInProcess) {
    // The stem "5d2c" is the uuid that the printed line below must show.
    const std::string dump = root_.write("5d2c.dmp", std::string("MDMP") + std::string(60, '\1'));
    auto item = std::make_unique<CrashUploadItem>();
    ketuupdate::SetCrashItemText(item->dumpPath, CrashUploadItem::kDumpPathCapacity,
                                 std::wstring(dump.begin(), dump.end()));
    ketuupdate::SetCrashItemText(item->ptype, CrashUploadItem::kPtypeCapacity, L"Other");
    // The sender's checkpoint is relative to the working directory.
    char cwd[4096];
    // The working directory belongs to the whole process. It is put back right after the call,
    // before the expectations, so that a failing check does not leave later tests in this test's
    // folder.
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(root_.path().c_str()));
    testing::internal::CaptureStderr();
    const int result = ketuupdate::UploadCrashReportTo(Url(), std::move(item));
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, chdir(cwd));

    // The same number is returned to the caller and printed as the response.
    EXPECT_EQ(2, result);
    EXPECT_EQ(
        "Update:crash try uploading the 1 time uuid: 5d2c \nUpdate:crash report response: 2 \n",
        printed);
    ASSERT_EQ(1u, server_->Requests().size());
    // Finding the dump's leading bytes shows that the content of the file was sent, not just its
    // name.
    EXPECT_NE(std::string::npos, server_->Requests()[0].body.find("MDMP"));
    ketu::os::WindowMessage message;
    ASSERT_TRUE(logPorter_.GetMessage(message, 5000));
    EXPECT_EQ(ketuupdate::kCrashReportedMessage, message.message);
    EXPECT_EQ(0u, message.wParam);
    EXPECT_EQ(0, message.lParam);
    // The checkpoint is found in the test's folder only because of the chdir above.
    EXPECT_TRUE(testsupport::FileExists(root_.file("update_crash_reporter.cfg")));
    // A successful report leaves the dump on disk.
    EXPECT_TRUE(testsupport::FileExists(dump));
}

TEST(CrashDebugPrintTest, PrefixedOneLineWhenOnAndNothingWhenOff) {
    ketuupdate::EnableDebugPrint(false);
    testing::internal::CaptureStderr();
    ketuupdate::CrashDebugPrint(L"crash start server!\n");
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    ketuupdate::EnableDebugPrint(true);
    // The code page decides the printed bytes: under UTF-8, U+5B66 comes out as the three bytes e5
    // ad a6 expected below.
    ketu::os::SetActiveCodePage("UTF-8");
    testing::internal::CaptureStderr();
    // The four messages differ in shape: one ends in a newline, one lacks it, one holds a
    // non-ASCII character and one is too long. Each must still give exactly one line, so a newline
    // is added only where it is missing.
    ketuupdate::CrashDebugPrint(L"crash OnClientConnectedCallback Client: %d\n", 4242);
    ketuupdate::CrashDebugPrint(L"crash start registe handler!");
    ketuupdate::CrashDebugPrint(L"path:%ls", L"/opt/\u5b66/crash");
    ketuupdate::CrashDebugPrint(L"%ls", std::wstring(3000, L'w').c_str());
    const std::string printed = testing::internal::GetCapturedStderr();
    ketuupdate::EnableDebugPrint(false);
    ketu::os::SetActiveCodePage("");

    // The 3000 characters are cut to 1023 and the newline still follows them.
    const std::string expected =
        "Update:crash OnClientConnectedCallback Client: 4242\n"
        "Update:crash start registe handler!\n"
        "Update:path:/opt/\xe5\xad\xa6/crash\n"
        "Update:" +
        std::string(1023, 'w') + "\n";
    EXPECT_EQ(expected, printed);
}

}  // namespace
