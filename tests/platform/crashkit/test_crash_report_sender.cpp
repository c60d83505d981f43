// The crash report sender against a real local HTTP server: the form, the day limit kept in
// the checkpoint file, and the four results.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "ketu/crashkit/CrashReportSender.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"

namespace {

using ketu::crashkit::CrashReportSender;
using ketu::crashkit::ReportResult;
using testsupport::LocalHttpServer;
using testsupport::Route;

// Sends crash reports to an HTTP server inside the test process and checks both ends: the result
// the sender returns and the request the server recorded. The fixture prepares a dump file, a set
// of form fields and the /crash route; Send posts them, and ParseForm takes the received body
// apart again. The day's count lives in a checkpoint file, which is why senders built on the same
// path share one limit and tests choose their checkpoint paths with care.
struct FormPart {
    std::string disposition;
    std::string contentType;
    std::string body;
};

// Splits a multipart/form-data body by the boundary of its Content-Type; name -> part.
std::map<std::string, FormPart> ParseForm(const std::string& contentType, const std::string& body) {
    std::map<std::string, FormPart> parts;
    const std::size_t b = contentType.find("boundary=");
    if (b == std::string::npos) return parts;
    // In the body a delimiter is the header's boundary with two dashes in front: boundary=abc
    // appears as --abc between parts and as --abc-- at the end.
    const std::string boundary = "--" + contentType.substr(b + 9);
    std::size_t pos = body.find(boundary);
    while (pos != std::string::npos) {
        pos += boundary.size();
        if (body.compare(pos, 2, "--") == 0) break;
        pos += 2;  // CRLF
        const std::size_t headersEnd = body.find("\r\n\r\n", pos);
        // The CRLF before a delimiter belongs to the delimiter, not to the content. For an empty
        // value it starts at headersEnd + 4, so the length computed below is 0 and the part is
        // kept with an empty body.
        const std::size_t next = body.find("\r\n" + boundary, headersEnd);
        if (headersEnd == std::string::npos || next == std::string::npos) break;
        const std::string headers = body.substr(pos, headersEnd - pos);
        FormPart part;
        part.body = body.substr(headersEnd + 4, next - headersEnd - 4);
        std::size_t line = 0;
        while (line < headers.size()) {
            std::size_t end = headers.find("\r\n", line);
            // The last header line has no CRLF left, because headers was cut off in front of the
            // blank line.
            if (end == std::string::npos) end = headers.size();
            const std::string h = headers.substr(line, end - line);
            if (h.rfind("Content-Disposition:", 0) == 0) part.disposition = h;
            if (h.rfind("Content-Type:", 0) == 0) part.contentType = h;
            line = end + 2;
        }
        // The first match is the field's name as long as name comes before filename, which
        // contains the same text. A later part with the same name replaces the earlier one.
        const std::size_t n = part.disposition.find("name=\"");
        if (n != std::string::npos) {
            const std::size_t close = part.disposition.find('"', n + 6);
            parts[part.disposition.substr(n + 6, close - n - 6)] = part;
        }
        // Skips the CRLF so that pos is again at the start of a delimiter, as the loop expects.
        pos = next + 2;
    }
    return parts;
}

class CrashReportSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = LocalHttpServer::Start();
        ASSERT_NE(server_, nullptr);
        Route ok;
        ok.body = "report-7";
        server_->SetRoute("/crash", ok);
        std::string dump("MDMP", 4);
        // Runs through all 256 byte values, among them NUL, CR and LF, so cutting the file at a
        // zero byte or converting it as text would change what arrives.
        for (int i = 0; i < 3000; ++i) dump += static_cast<char>(i % 256);
        dumpPath_ = dir_.write("1f2e3d4c.dmp", dump);
        dumpBytes_ = dump;
    }

    ReportResult Send(CrashReportSender& sender, std::string* code = nullptr) {
        return sender.SendCrashReport(server_->baseUrl() + "/crash", fields_,
                                      {{"upload_file_minidump", dumpPath_}}, code);
    }

    testsupport::TempDir dir_;
    std::unique_ptr<LocalHttpServer> server_;
    std::string dumpPath_;
    std::string dumpBytes_;
    // The empty email is deliberate input: a field without a value must still arrive as a part of
    // its own.
    std::map<std::string, std::string> fields_ = {
        {"uuid", "1f2e3d4c"},   {"ptype", "updater"},
        {"platform", "win32"},  {"machineId", "Debian 12"},
        {"version", "1.0.0.0"}, {"product", "OrbelleUpdate"},
        {"email", ""}};
};

TEST_F(CrashReportSenderTest, PostsEveryFieldAndTheFile) {
    CrashReportSender sender(dir_.file("update_crash_reporter.cfg"));
    sender.setMaxReportsPerDay(5);
    std::string code;
    EXPECT_EQ(Send(sender, &code), ReportResult::Succeeded);
    EXPECT_EQ(code, "report-7");

    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/crash");
    const std::string type = requests[0].header("Content-Type");
    EXPECT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;
    const auto form = ParseForm(type, requests[0].body);
    // One part more than the fields: the dump file.
    ASSERT_EQ(form.size(), fields_.size() + 1);
    for (const auto& field : fields_) {
        ASSERT_EQ(form.count(field.first), 1u) << field.first;
        EXPECT_EQ(form.at(field.first).body, field.second) << field.first;
        // A filename would turn a plain field into a file upload.
        EXPECT_EQ(form.at(field.first).disposition.find("filename"), std::string::npos);
    }
    const FormPart& file = form.at("upload_file_minidump");
    EXPECT_EQ(file.body, dumpBytes_);
    EXPECT_NE(file.disposition.find("filename=\"1f2e3d4c.dmp\""), std::string::npos)
        << file.disposition;
    EXPECT_NE(file.contentType.find("application/octet-stream"), std::string::npos);
    EXPECT_EQ(sender.ReportsSentToday(), 1);
}

TEST_F(CrashReportSenderTest, SixthReportOfTheDayIsThrottled) {
    const std::string checkpoint = dir_.file("update_crash_reporter.cfg");
    for (int i = 0; i < 5; ++i) {
        // A fresh sender each time, as every upload makes its own: the count is in the file.
        CrashReportSender sender(checkpoint);
        sender.setMaxReportsPerDay(5);
        EXPECT_EQ(Send(sender), ReportResult::Succeeded) << i;
    }
    CrashReportSender sender(checkpoint);
    sender.setMaxReportsPerDay(5);
    EXPECT_EQ(Send(sender), ReportResult::Throttled);
    EXPECT_EQ(server_->Requests().size(), 5u);  // nothing sent for the throttled one
    // Still 5: the refused attempt is not added to the count.
    EXPECT_EQ(sender.ReportsSentToday(), 5);

    // Another day starts from zero.
    dir_.write("update_crash_reporter.cfg", "day=2000-01-01\ncount=5\n");
    // This is the sender that was throttled a moment ago, so it has to read the file again on each
    // send; a count remembered in the object would refuse this report too.
    EXPECT_EQ(Send(sender), ReportResult::Succeeded);
    EXPECT_EQ(sender.ReportsSentToday(), 1);
}

// Eight senders share nothing but the checkpoint file, so a lock inside one sender object would
// not be enough. If two of them read a count of 4 at the same time, both would send and the server
// would see a sixth request. A send that fails raises neither counter, so the exact 5 and 3 also
// show that none failed.
TEST_F(CrashReportSenderTest, ConcurrentSendersKeepTheLimit) {
    const std::string checkpoint = dir_.file("update_crash_reporter.cfg");
    std::atomic<int> succeeded{0}, throttled{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            CrashReportSender sender(checkpoint);
            sender.setMaxReportsPerDay(5);
            const ReportResult r = Send(sender);
            if (r == ReportResult::Succeeded) ++succeeded;
            if (r == ReportResult::Throttled) ++throttled;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(succeeded.load(), 5);
    EXPECT_EQ(throttled.load(), 3);
    EXPECT_EQ(server_->Requests().size(), 5u);
}

TEST_F(CrashReportSenderTest, ResultFollowsTheAnswer) {
    struct Case {
        int status;
        bool drop;
        ReportResult result;
    };
    // 2xx is success and 4xx a rejection; 5xx and an unfollowed redirect count as failures. In the
    // last row the dropped connection decides, not the status of 200.
    const Case cases[] = {
        {200, false, ReportResult::Succeeded}, {204, false, ReportResult::Succeeded},
        {400, false, ReportResult::Rejected},  {413, false, ReportResult::Rejected},
        {500, false, ReportResult::Failed},    {503, false, ReportResult::Failed},
        {302, false, ReportResult::Failed},    {200, true, ReportResult::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.drop ? " dropped" : ""));
        Route route;
        route.status = c.status;
        route.dropConnection = c.drop;
        server_->SetRoute("/crash", route);
        // The index comes from the element's address, so c must stay a reference into the array.
        // With one shared file and a limit of 1, the first success would throttle the second case.
        const std::string checkpoint = dir_.file("limit-" + std::to_string(&c - cases) + ".cfg");
        CrashReportSender sender(checkpoint);
        sender.setMaxReportsPerDay(1);
        EXPECT_EQ(Send(sender), c.result);
        // Only a report that got through uses up the day's allowance.
        EXPECT_EQ(sender.ReportsSentToday(), c.result == ReportResult::Succeeded ? 1 : 0);
    }
}

TEST_F(CrashReportSenderTest, FailsWithoutServerOrFile) {
    CrashReportSender sender(dir_.file("update_crash_reporter.cfg"));
    sender.setMaxReportsPerDay(5);
    EXPECT_EQ(sender.SendCrashReport(server_->baseUrl() + "/crash", fields_,
                                     {{"upload_file_minidump", dir_.file("missing.dmp")}}),
              ReportResult::Failed);
    // The unreadable file is noticed before any request goes out.
    EXPECT_TRUE(server_->Requests().empty());

    // The address has to be taken while the server object still exists.
    const std::string url = server_->baseUrl() + "/crash";
    server_.reset();  // nothing listens on the port now
    EXPECT_EQ(sender.SendCrashReport(url, fields_, {{"upload_file_minidump", dumpPath_}}),
              ReportResult::Failed);
    EXPECT_EQ(sender.ReportsSentToday(), 0);
}

}  // namespace
