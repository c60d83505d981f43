// KetuUpdate in crash-handler mode as a process: real crash clients crash, the handler writes
// their minidumps, uploads them to a local server and tells a window titled "LogPorter".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "crash_test_support.h"
#include "ketu/crashkit/MinidumpReader.h"
#include "ketu/hostinfo/OsInfo.h"
#include "ketu/os/message_window.h"
#include "ketuupdate/crash/CrashReporter.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::ChildProcess;
using testsupport::Clock;
using testsupport::LogReader;

// An upper bound and not a pause: the waits given this value return as soon as their condition
// holds, so a passing run is not slowed by it.
constexpr auto kWait = seconds(20);
// A child ended by a signal is reported as 128 plus the signal number, so a SIGSEGV (11) gives
// 139. The clients are started through "exec", so this is the client's own status.
constexpr int kCrashedBySegv = 128 + SIGSEGV;
// main's -1 as an exit status.
constexpr int kHandlerFailed = 255;
// "学生@ketu.test" in GBK, as the client leaves it in "accountinfo".
const char kAccountGbk[] = "\xd1\xa7\xc9\xfa@ketu.test";
// The same account in UTF-8, the encoding expected in the upload's "email" field. Sending the
// bytes of "accountinfo" unconverted would fail the comparison.
const char kAccountUtf8[] = "\xe5\xad\xa6\xe7\x94\x9f@ketu.test";

// The test process plays both receivers: it runs the upload server and owns the window the handler
// posts to. Handler and clients are real child processes, observed through their output, exit
// status, requests and files. A test starts a handler, usually adds a holder client so that the
// handler does not run out of clients between crashes, and then crashes further clients.
class CrashHandlerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Children inherit the environment at start, so this has to precede any handler or client.
        // The empty file keeps settings from outside the test out of it.
        setenv("KETU_SETTINGS_FILE", root_.write("ketu.ini", "").c_str(), 1);
        appDir_ = root_.file("app");
        program_ = testsupport::CopyProgram(appDir_);
        ASSERT_FALSE(program_.empty());
        root_.write("app/accountinfo", kAccountGbk);
        server_ = testsupport::LocalHttpServer::Start();
        ASSERT_TRUE(server_);
        SetUploadRoute(200);
        ASSERT_TRUE(logPorter_.Create(ketuupdate::kLogPorterWindowTitle));
    }

    // Also covers a test that stopped at a failed assertion with its handler still running.
    // Processes are matched by the path of this fixture's copy; an empty program_, left by a
    // failed copy, matches none.
    void TearDown() override { testsupport::KillProcessesOf(program_); }

    // Can be called again during a test to change the answer for later uploads. The assertion
    // inside ends just this helper, not the calling test.
    void SetUploadRoute(int status, int delayMs = 0) {
        testsupport::Route route;
        route.status = status;
        route.body = status == 200 ? "report-1" : "no";
        route.delayMs = delayMs;
        ASSERT_TRUE(server_->SetRoute("/crash/upload", route));
    }
    std::string UploadUrl() const { return server_->baseUrl() + "/crash/upload"; }

    // Starts a crash-handler with its standard error captured; waits until it serves.
    bool StartHandler(ChildProcess& child, LogReader& log, const std::string& dumpArgument) {
        // "exec" replaces the shell, so the pid, signals and exit status seen through child are
        // the handler's own. Redirecting standard error puts the log into the stream that
        // LogReader reads.
        if (!child.Start({"/bin/sh", "-c",
                          "exec '" + program_ + "' " + dumpArgument +
                              " --debug=true --ptype=crash-handler 2>&1"}))
            return false;
        // WaitFor gives -1 on end of output as well as on time-out, so a handler that exits early
        // is noticed without waiting out kWait. Index 0 is a valid match, hence the comparison
        // with >= 0.
        return log.WaitFor("create crash reporter server success", kWait) >= 0;
    }
    bool StartHandler(ChildProcess& child, LogReader& log) {
        return StartHandler(child, log, "--dump=" + UploadUrl());
    }

    // A client that registers and crashes; its exit code. Its output (standard error too) is
    // kept in lastClientOutput_.
    int CrashClient(const std::vector<std::string>& info) {
        // Each argument is wrapped in single quotes for the shell, so an info entry must not
        // contain a single quote itself.
        std::string command = "exec '" + testsupport::BinaryDir() + "/crash_test_client' crash '" +
                              root_.file("client-dumps") + "'";
        for (const std::string& entry : info) command += " '" + entry + "'";
        ChildProcess client;
        if (!client.Start({"/bin/sh", "-c", command + " 2>&1"})) return -1;
        // The handler's log names clients by pid, so tests that look for a client's lines need it
        // after the client is gone.
        lastClientPid_ = client.pid();
        LogReader output(&client);
        // The 1 says that the client is served by the separate handler process; a 0 would mean the
        // crash is not going through the handler under test.
        EXPECT_GE(output.WaitFor("registered 1", kWait), 0) << output.Text();
        const int code = client.Wait(kWait);
        // The client prints more lines while it crashes, after "registered 1". Draining to the end
        // collects them for the tests that check its callbacks.
        output.ReadToEnd(kWait);
        lastClientOutput_ = output.Text();
        return code;
    }

    // A client that stays connected until SIGTERM, keeping the handler alive.
    bool StartHolder(ChildProcess& holder) {
        if (!holder.Start({"/bin/sh", "-c",
                           "exec '" + testsupport::BinaryDir() + "/crash_test_client' stay '" +
                               root_.file("client-dumps") + "' ptype=holder 2>&1"}))
            return false;
        LogReader output(&holder);
        // "waiting" is printed after the client has blocked SIGTERM. A SIGTERM sent before that
        // would kill it by default action, and EndHolder would return 143 (128 + 15) instead of 0.
        return output.WaitFor("registered 1", kWait) >= 0 && output.WaitFor("waiting", kWait) >= 0;
    }
    static int EndHolder(ChildProcess& holder) {
        ::kill(holder.pid(), SIGTERM);
        return holder.Wait(kWait);
    }

    // Messages that reached the LogPorter window, waiting up to timeout for the first.
    std::vector<unsigned> TakeMessages(milliseconds timeout) {
        std::vector<unsigned> messages;
        ketu::os::WindowMessage m;
        // Just the first call waits; once a message is in hand the timeout is 0, which empties the
        // queue and stops. An empty result means nothing came in time, and a message posted later
        // is left for the next call.
        while (logPorter_.GetMessage(m, messages.empty() ? timeout.count() : 0))
            messages.push_back(m.message);
        return messages;
    }

    testsupport::RuntimeEnvironment root_;
    std::string appDir_;
    std::string program_;
    std::unique_ptr<testsupport::LocalHttpServer> server_;
    ketu::os::MessageWindow logPorter_;
    pid_t lastClientPid_ = 0;
    std::string lastClientOutput_;
};

// info is what the client passes as name=value arguments; the last three fields are what the
// upload form must then contain.
struct ClientCase {
    const char* name;
    std::vector<std::string> info;
    std::string ptype;
    std::string version;
    std::string product;
};

// Follows each crash through all its traces: form fields, dump file, window message, handler log
// and client output. The uuid from the form ties them together, as it names the dump file and must
// reappear in the client's callback line.
TEST_F(CrashHandlerProgramTest, CrashBecomesMinidumpUploadAndMessage) {
    // The long version shows that the cut ignores the dots: "1.2.3.4.5.6.7.8.9." is 18 characters,
    // so the 19th is the 1 of "10" and the rest is dropped. The 26 letters of ptype end at "s",
    // the 19th.
    const std::vector<ClientCase> cases = {
        {"full information",
         {"ptype=tester", "version=2.5.1", "product=CrashTest", "mid=m9"},
         "tester",
         "2.5.1",
         "CrashTest"},
        {"no information", {}, "Other", "", ""},
        // Cut to the item's fields: 19 and 49 characters.
        {"long values",
         {"ptype=abcdefghijklmnopqrstuvwxyz", "product=" + std::string(60, 'p'),
          "version=1.2.3.4.5.6.7.8.9.10.11"},
         "abcdefghijklmnopqrs",
         "1.2.3.4.5.6.7.8.9.1",
         std::string(49, 'p')},
    };
    ChildProcess handler;
    LogReader log(&handler);
    ASSERT_TRUE(StartHandler(handler, log));
    ChildProcess holder;
    ASSERT_TRUE(StartHolder(holder));

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const ClientCase& c = cases[i];
        SCOPED_TRACE(c.name);
        // Index of the next line to be read. Searching from here keeps the response line of an
        // earlier case from satisfying this one.
        const int from = static_cast<int>(log.lines().size());
        ASSERT_EQ(kCrashedBySegv, CrashClient(c.info));
        // Requests are not cleared between the cases, so the i-th crash is complete when i + 1
        // requests have arrived, and its request is at index i.
        ASSERT_TRUE(server_->WaitForRequests(i + 1, kWait)) << log.Text();
        const testsupport::RecordedRequest request = server_->Requests()[i];
        EXPECT_EQ("POST", request.method);
        EXPECT_EQ("/crash/upload", request.path);
        auto form = testsupport::ParseMultipart(request);

        // Looking up a missing part yields an empty value, so this check also catches a body that
        // did not parse as a form.
        const std::string uuid = form["uuid"].value;
        ASSERT_FALSE(uuid.empty()) << request.body.substr(0, 2000);
        EXPECT_EQ(c.ptype, form["ptype"].value);
        EXPECT_EQ("linux", form["platform"].value);
        // The expected value is the host's short system name, even in the first case, where the
        // client passes its own "mid=m9".
        EXPECT_EQ(ketu::hostinfo::GetOsShortNameA(), form["machineId"].value);
        EXPECT_EQ(c.version, form["version"].value);
        EXPECT_EQ(c.product, form["product"].value);
        EXPECT_EQ(kAccountUtf8, form["email"].value);

        // The dump stays in the crash folder and is what was sent.
        const std::string dumpPath = appDir_ + "/crash/" + uuid + ".dmp";
        const std::string dump = testsupport::ReadFileBytes(dumpPath);
        // Checked before the comparison below, because a missing file and a missing form part
        // would both read as empty and compare equal.
        ASSERT_FALSE(dump.empty()) << dumpPath;
        EXPECT_FALSE(form["upload_file_minidump"].filename.empty());
        EXPECT_EQ(dump, form["upload_file_minidump"].value);
        ketu::crashkit::MinidumpReader reader;
        std::string error;
        ASSERT_TRUE(reader.Parse(dump, &error)) << error;
        ASSERT_TRUE(reader.hasException());
        EXPECT_EQ(static_cast<std::uint32_t>(SIGSEGV), reader.exception().code);

        // Comparing the whole vector demands exactly one message with the right number, so a
        // duplicate already in the queue fails as well.
        EXPECT_EQ(std::vector<unsigned>{ketuupdate::kCrashReportedMessage}, TakeMessages(kWait));
        EXPECT_GE(log.WaitFor("crash report response: 2 ", kWait, from), 0);
        EXPECT_GE(log.WaitFor("crash OnClientDumpRequestCallback-->client: " +
                                  std::to_string(lastClientPid_) + " file_path:" + dumpPath,
                              kWait, from),
                  0)
            << log.Text();
        // The client's own callbacks ran in its signal handler and learned the dump's id.
        EXPECT_NE(std::string::npos, lastClientOutput_.find("Update:crash FilterCallback: over\n"))
            << lastClientOutput_;
        EXPECT_NE(std::string::npos,
                  lastClientOutput_.find(
                      "Update:crash MinidumpCallback--> path:" + root_.file("client-dumps") +
                      ", dumpid:" + uuid + ", success: 1\n"))
            << lastClientOutput_;
    }
    EXPECT_EQ(3, log.Count("crash report response: 2 "));
    // With the holder gone the handler has no clients left, so its watchdog ends it. An exit
    // status of 0 shows that it stopped by itself.
    EXPECT_EQ(0, EndHolder(holder));
    EXPECT_EQ(0, handler.Wait(seconds(30))) << log.Text();
}

// tries is the number of requests expected at the server, result the number in the handler's
// "crash report response:" line, and told whether the window gets a message.
struct ResultCase {
    const char* name;
    int status;
    int tries;
    int result;
    bool told;
};

TEST_F(CrashHandlerProgramTest, ServerAnswerDecidesRetriesAndWhetherLogPorterHears) {
    const std::vector<ResultCase> cases = {
        {"accepted", 200, 1, 2, true},
        {"rejected", 400, 1, 1, true},
        {"server error", 500, 3, 0, false},
    };
    ChildProcess handler;
    LogReader log(&handler);
    ASSERT_TRUE(StartHandler(handler, log));
    ChildProcess holder;
    ASSERT_TRUE(StartHolder(holder));

    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUploadRoute(c.status);
        // Makes the request count below belong to this case alone; otherwise the rejected case
        // would see 2 requests instead of 1.
        server_->ClearRequests();
        const int from = static_cast<int>(log.lines().size());
        ASSERT_EQ(kCrashedBySegv, CrashClient({"ptype=tester"}));

        const int first = log.WaitFor("crash try uploading the 1 time uuid: ", kWait, from);
        // Starts at the same index as the search before it: lines already buffered are looked at
        // again, so neither search can hide a line from the other.
        const int response = log.WaitFor("crash report response: ", kWait, from);
        ASSERT_GE(first, 0) << log.Text();
        ASSERT_GE(response, 0) << log.Text();
        EXPECT_NE(std::string::npos,
                  log.lines()[response].text.find(
                      "crash report response: " + std::to_string(c.result) + " "))
            << log.Text();
        EXPECT_EQ(static_cast<std::size_t>(c.tries), server_->Requests().size());
        int tries = 0;
        // The comparison adds 1 for a matching line and 0 otherwise. Stopping at the response line
        // limits the count to the tries of this report.
        for (int i = from; i <= response; ++i)
            tries += log.lines()[i].text.find("crash try uploading the ") != std::string::npos;
        EXPECT_EQ(c.tries, tries) << log.Text();
        // The times are those at which the test read the lines, not at which the handler wrote
        // them. Reading the first line late shortens the span, so the lower bound below is half a
        // second under the 4 s of pauses.
        const auto spent = log.lines()[response].at - log.lines()[first].at;
        if (c.tries == 3) {
            // Two pauses of 2 s between the tries.
            EXPECT_GE(spent, milliseconds(3500));
            EXPECT_LT(spent, seconds(30));
        }
        // The message would have been posted before the response line.
        EXPECT_EQ(c.told ? 1u : 0u, TakeMessages(milliseconds(c.told ? 5000 : 0)).size());
    }
    EXPECT_EQ(0, EndHolder(holder));
    EXPECT_EQ(0, handler.Wait(seconds(30)));
}

// Reports 1 to 5 are sent and answered with result 2; report 6 gets result 3 without a request.
// The count starts fresh because the fixture gives the handler a new program folder.
TEST_F(CrashHandlerProgramTest, SixthReportOfADayIsThrottledAndLogPorterStillHears) {
    ChildProcess handler;
    LogReader log(&handler);
    ASSERT_TRUE(StartHandler(handler, log));
    ChildProcess holder;
    ASSERT_TRUE(StartHolder(holder));

    for (int report = 1; report <= 6; ++report) {
        SCOPED_TRACE(report);
        const int from = static_cast<int>(log.lines().size());
        ASSERT_EQ(kCrashedBySegv, CrashClient({"ptype=tester"}));
        const int response = log.WaitFor("crash report response: ", kWait, from);
        ASSERT_GE(response, 0) << log.Text();
        const std::string expected = report <= 5 ? "response: 2 " : "response: 3 ";
        EXPECT_NE(std::string::npos, log.lines()[response].text.find(expected)) << log.Text();
        EXPECT_EQ(1u, TakeMessages(kWait).size());
    }
    // The sixth was held back before it was sent; its dump is kept all the same.
    EXPECT_EQ(5u, server_->Requests().size());
    std::size_t dumps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(appDir_ + "/crash"))
        dumps += entry.path().extension() == ".dmp" ? 1 : 0;
    EXPECT_EQ(6u, dumps);
    EXPECT_TRUE(testsupport::FileExists(appDir_ + "/update_crash_reporter.cfg"));
    EXPECT_EQ(0, EndHolder(holder));
    EXPECT_EQ(0, handler.Wait(seconds(30)));
}

TEST_F(CrashHandlerProgramTest, DumpsBeyondTheSettingsLimitAreNotWritten) {
    // Replaces the fixture's empty settings before the handler starts, so that the limit applies
    // from the first crash.
    setenv("KETU_SETTINGS_FILE", root_.write("ketu.ini", "crash.dumps_per_period=1\n").c_str(), 1);
    ChildProcess handler;
    LogReader log(&handler);
    ASSERT_TRUE(StartHandler(handler, log));
    ChildProcess holder;
    ASSERT_TRUE(StartHolder(holder));
    ASSERT_EQ(kCrashedBySegv, CrashClient({"ptype=tester"}));
    ASSERT_GE(log.WaitFor("crash report response: 2 ", kWait), 0) << log.Text();
    // The second crash of the period gets no dump, so nothing is sent for it.
    ASSERT_EQ(kCrashedBySegv, CrashClient({"ptype=tester"}));
    // Built after the second crash, when lastClientPid_ holds the second client's pid. The search
    // can therefore start at the first log line without matching the first client.
    const std::string refused =
        "crash OnClientDumpRequestCallback-->client: " + std::to_string(lastClientPid_) +
        " file_path:";
    const int line = log.WaitFor(refused, kWait);
    ASSERT_GE(line, 0) << log.Text();
    // Compares from "crash On" to the end of the line, so nothing may follow "file_path:". A plain
    // search would also accept a line that names a dump.
    EXPECT_EQ(refused, log.lines()[line].text.substr(log.lines()[line].text.find("crash On")));
    EXPECT_EQ(1u, server_->Requests().size());
    EXPECT_EQ(0, EndHolder(holder));
    EXPECT_EQ(0, handler.Wait(seconds(30)));
}

// No client connects here, so the beat number climbs to 2 and the handler stops before printing a
// beat 3.
TEST_F(CrashHandlerProgramTest, WatchdogEndsAHandlerWithoutClientsAfterThreeTicks) {
    ChildProcess handler;
    LogReader log(&handler);
    ASSERT_TRUE(StartHandler(handler, log));
    const auto started = Clock::now();
    const int stop = log.WaitFor("crash heart_beat_stop .", seconds(30));
    ASSERT_GE(stop, 0) << log.Text();
    EXPECT_EQ(0, handler.Wait(kWait));
    const auto lived = Clock::now() - started;
    EXPECT_GE(lived, milliseconds(5000));
    EXPECT_LT(lived, seconds(20));
    EXPECT_EQ(1, log.Count("heart beat: 2. clients: 0"));
    EXPECT_EQ(0, log.Count("heart beat: 3."));
    // The stop event wakes the main thread, which may print before the tick's last line.
    EXPECT_TRUE(log.ReadToEnd(kWait));
    // A timeout of 0 searches the buffered lines without reading more. That is enough because
    // ReadToEnd has already collected the whole output.
    const int stopServer = log.WaitFor("Update:crash stop server", milliseconds(0));
    const int clearUp = log.WaitFor("Update:breakpad_server clear_up", milliseconds(0));
    EXPECT_GE(stopServer, 0) << log.Text();
    EXPECT_GT(clearUp, stopServer) << log.Text();
}

TEST_F(CrashHandlerProgramTest, ConnectedClientKeepsTheHandler) {
    ChildProcess handler;
    LogReader log(&handler);
    ASSERT_TRUE(StartHandler(handler, log));
    ChildProcess holder;
    ASSERT_TRUE(StartHolder(holder));
    const std::string pid = std::to_string(holder.pid());
    EXPECT_GE(log.WaitFor("crash OnClientConnectedCallback Client: " + pid, kWait), 0);
    // Four ticks with the client: one more than an idle handler lives.
    int tick = 0;
    for (int i = 0; i < 4 && tick >= 0; ++i)
        tick = log.WaitFor("heart beat: 0. clients: 1", kWait, tick + (i > 0 ? 1 : 0));
    ASSERT_GE(tick, 0) << log.Text();
    EXPECT_EQ(0, log.Count("heart_beat_stop"));

    const auto left = Clock::now();
    EXPECT_EQ(0, EndHolder(holder));
    EXPECT_GE(log.WaitFor("crash OnClientExitedCallback client: " + pid, kWait), 0);
    EXPECT_EQ(0, handler.Wait(seconds(30))) << log.Text();
    // The handler must not stop the moment its last client leaves: the idle count begins then and
    // needs several ticks.
    EXPECT_GE(Clock::now() - left, milliseconds(3500));
}

// There is no holder, and the one client has crashed, so the pending upload is all that can keep
// the handler running.
TEST_F(CrashHandlerProgramTest, UploadInProgressHoldsTheWatchdog) {
    const int delayMs = 9000;  // longer than an idle handler lives
    SetUploadRoute(200, delayMs);
    ChildProcess handler;
    LogReader log(&handler);
    ASSERT_TRUE(StartHandler(handler, log));
    ASSERT_EQ(kCrashedBySegv, CrashClient({"ptype=tester"}));
    ASSERT_TRUE(server_->WaitForRequests(1, kWait));
    const auto sent = Clock::now();

    const int uploading = log.WaitFor("crash uploading ...", kWait);
    const int response = log.WaitFor("crash report response: 2 ", seconds(30));
    const int stop = log.WaitFor("crash heart_beat_stop .", seconds(30));
    ASSERT_GE(uploading, 0) << log.Text();
    ASSERT_GE(response, 0) << log.Text();
    ASSERT_GE(stop, 0) << log.Text();
    EXPECT_LT(response, stop);
    // Measured from the arrival of the request, the stop may come no earlier than 8 s (9000 - 1000
    // ms), well inside the time the server withholds its answer.
    EXPECT_GE(log.lines()[stop].at - sent, milliseconds(delayMs - 1000));
    EXPECT_EQ(0, handler.Wait(kWait));
    // The handler has exited, so whatever it posted is already queued and no waiting is needed.
    EXPECT_EQ(1u, TakeMessages(milliseconds(0)).size());
}

TEST_F(CrashHandlerProgramTest, ReadOnlyProgramFolderKeepsCrashFilesInTheUsersDataFolder) {
    // A system-wide install: the user runs the program but may not write beside it. Root
    // writes anywhere, so the handler and its client run as an unprivileged user with folders
    // of its own.
    const std::string user = root_.file("user");
    const std::string data = user + "/data";
    // Parents come before their subfolders because mkdir creates just the last part of a path.
    // With mode 0700 the folders must be handed to the unprivileged user to be usable.
    for (const std::string& folder : {user, user + "/run", data, user + "/dumps"}) {
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, chown(folder.c_str(), 65534, 65534));
    }
    // The other user has to pass through the root folder and read the account and settings files.
    // Write permission on the program folder is taken away last, leaving it readable and
    // executable.
    ASSERT_EQ(0, chmod(root_.path().c_str(), 0755));
    ASSERT_EQ(0, chmod((appDir_ + "/accountinfo").c_str(), 0644));
    ASSERT_EQ(0, chmod(root_.file("ketu.ini").c_str(), 0644));
    ASSERT_EQ(0, chmod(appDir_.c_str(), 0555));

    const std::string program = program_;
    const std::string url = UploadUrl();
    // Each failing step returns its own code, 10 to 14, so the value shown by the assertion on
    // result tells which step failed.
    const int result = testsupport::RunWithoutRoot([&] {
        setenv("XDG_RUNTIME_DIR", (user + "/run").c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        ChildProcess handler;
        LogReader log(&handler);
        if (!handler.Start({"/bin/sh", "-c",
                            "exec '" + program + "' --dump=" + url +
                                " --debug=true --ptype=crash-handler 2>&1"}))
            return 10;
        if (log.WaitFor("create crash reporter server success", kWait) < 0) {
            std::fprintf(stderr, "%s", log.Text().c_str());
            return 11;
        }
        ChildProcess client;
        if (!client.Start({testsupport::BinaryDir() + "/crash_test_client", "crash", user + "/dumps",
                           "ptype=tester"}) ||
            client.Wait(kWait) != kCrashedBySegv)
            return 12;
        if (log.WaitFor("crash report response: 2 ", kWait) < 0) {
            std::fprintf(stderr, "%s", log.Text().c_str());
            return 13;
        }
        handler.Kill();
        // 137 (128 + 9) shows that the handler was still running when it was killed; an earlier
        // exit by itself would give another status and end in 14.
        return handler.Wait(kWait) == 128 + SIGKILL ? 0 : 14;
    });
    // Done before the skip and the assertion, so that both paths leave a folder whose entries can
    // be deleted again.
    chmod(appDir_.c_str(), 0755);
    if (result == testsupport::kCannotDropRoot) GTEST_SKIP() << "cannot give up root here";
    ASSERT_EQ(0, result);

    ASSERT_EQ(1u, server_->Requests().size());
    auto form = testsupport::ParseMultipart(server_->Requests()[0]);
    EXPECT_EQ("tester", form["ptype"].value);
    EXPECT_EQ(kAccountUtf8, form["email"].value);
    const std::string dump =
        testsupport::ReadFileBytes(data + "/KetuUpdate/crash/" + form["uuid"].value + ".dmp");
    EXPECT_FALSE(dump.empty());
    EXPECT_EQ(dump, form["upload_file_minidump"].value);
    EXPECT_TRUE(testsupport::FileExists(data + "/KetuUpdate/update_crash_reporter.cfg"));
    EXPECT_FALSE(testsupport::FileExists(appDir_ + "/crash"));
    EXPECT_FALSE(testsupport::FileExists(appDir_ + "/update_crash_reporter.cfg"));
}

TEST_F(CrashHandlerProgramTest, SecondHandlerWhileOneServesExitsWithMinusOne) {
    // Without "--dump" the server starts all the same, with an empty upload URL.
    ChildProcess first;
    LogReader firstLog(&first);
    ASSERT_TRUE(StartHandler(first, firstLog, ""));
    EXPECT_TRUE(ketuupdate::IsCrashServerRunning());

    ChildProcess second;
    LogReader secondLog(&second);
    // The second handler prints its failure and exits, which ends its output and makes
    // StartHandler return false. Its lines are all buffered by then, so the counts below need no
    // further reading.
    ASSERT_FALSE(StartHandler(second, secondLog));
    EXPECT_EQ(kHandlerFailed, second.Wait(kWait));
    EXPECT_EQ(1, secondLog.Count("crash Unable to start server"));
    EXPECT_EQ(1, secondLog.Count("create crash reporter server failed"));

    // The first one still serves: a crash reaches it.
    EXPECT_TRUE(ketuupdate::IsCrashServerRunning());
    ASSERT_EQ(kCrashedBySegv, CrashClient({}));
    // A dump path in the program's crash folder, logged by the first handler, shows that the
    // failed start did not disturb its connection to new clients.
    EXPECT_GE(firstLog.WaitFor("file_path:" + appDir_ + "/crash/", kWait), 0) << firstLog.Text();
    first.Kill();
}

}  // namespace
