// The crash generation server and the exception handler with real processes: a crasher
// registers, crashes, and the server's minidump is read back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "crash_test_util.h"
#include "ketu/crashkit/CrashGenerationServer.h"
#include "ketu/crashkit/MinidumpFormat.h"
#include "ketu/crashkit/MinidumpReader.h"
#include "ketu/crashkit/Protocol.h"
#include "ketu/os/named_pipe.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"

namespace {

using ketu::crashkit::CrashGenerationServer;
using ketu::crashkit::MinidumpReader;
using testsupport::ChildProcess;
using testsupport::ServerEvents;
using namespace std::chrono_literals;

// Drives the crash server with real clients: the crasher program, forked children and raw
// connections that speak the protocol by hand. A crasher prints a ready line, crashes and reports
// the outcome on its standard output, while the server's callbacks are recorded in events_; tests
// compare the two views with the dump file. Where a dump is written, the test waits for the dump
// event before reaping the child, because the server is tracing it until then. The fixture builds
// the server without starting it, which leaves a test free to set limits or replace it first.
constexpr char kCrasher[] = CRASHKIT_CRASHER;

// Runs of white space count as one separator and a blank line gives no words, so callers check the
// size before they index.
std::vector<std::string> SplitWords(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

namespace p = ketu::crashkit::protocol;

// Registers over a fresh connection and reads the server's acknowledgement; an invalid
// connection when either fails.
ketu::os::NamedPipeConnection RegisterAs(const std::string& pipe, pid_t pid,
                                         DWORD timeoutMs = 10000) {
    ketu::os::NamedPipeConnection connection = ketu::os::ConnectNamedPipe(pipe);
    if (!connection.IsValid()) return connection;
    p::RegisterMessage registration;
    // The server compares this with the process at the other end, so it has to be the caller's own
    // id; a different one gets the connection dropped.
    registration.pid = static_cast<std::uint32_t>(pid);
    const std::vector<std::uint8_t> bytes = p::EncodeRegister(registration);
    // The acknowledgement is a bare header. Asking for more bytes would wait until the timeout, as
    // nothing follows it.
    std::vector<std::uint8_t> ack(p::kHeaderSize);
    p::Message message;
    std::size_t used = 0;
    // The order of the checks matters: parsing makes sense only after a complete read, and
    // message.type only after a successful parse.
    if (!connection.WriteAll(bytes.data(), bytes.size()) ||
        !connection.ReadExact(ack.data(), ack.size(), timeoutMs) ||
        p::ParseMessage(ack.data(), ack.size(), message, used) != p::ParseStatus::Ok ||
        message.type != p::MessageType::RegisterAck)
        connection.Close();
    return connection;
}

// Processor time a process has used so far (user and system), from /proc.
std::chrono::milliseconds CpuTimeOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis; utime and stime are 14 and 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    // The command may itself contain spaces and parentheses, hence the search for the last one.
    // What remains starts at field 3, so field n is values[n - 3]: utime, field 14, is values[11]
    // and stime, field 15, is values[12].
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    if (values.size() < 13) return std::chrono::milliseconds(-1);
    const long long ticks = std::stoll(values[11]) + std::stoll(values[12]);
    // Ticks become milliseconds: at 100 ticks a second, 25 ticks are 25 * 1000 / 100 = 250 ms.
    return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// False on timeout and on error. poll also reports a descriptor whose writers have all closed, so
// true does not promise data: a read after it may return 0.
bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

class CrashServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        pipe_ = testsupport::UniquePipeName();
        server_ = std::make_unique<CrashGenerationServer>(pipe_, events_.Callbacks(), true,
                                                          dumps_.path());
    }

    void RequirePtrace() {
        if (!testsupport::PtraceWorks())
            GTEST_SKIP() << "ptrace is refused on this machine (container policy): the server "
                            "cannot dump another process here";
    }

    // Starts the crasher; its "ready" line says whether it reached the server.
    void StartCrasher(ChildProcess& child, const std::string& mode,
                      std::vector<std::string> info = {}, bool expectServer = true) {
        // The order is the crasher's command line: pipe, dump folder, mode, then name=value pairs
        // that become its custom info.
        std::vector<std::string> argv = {kCrasher, pipe_, dumps_.path(), mode};
        argv.insert(argv.end(), info.begin(), info.end());
        ASSERT_TRUE(child.Start(argv));
        std::string line;
        // The crasher prints this after installing its handler and before acting on its mode.
        // Taking the line here means the next ReadLine in a test gets the output of the crash
        // itself.
        ASSERT_TRUE(child.ReadLine(line, 10s));
        const std::vector<std::string> words = SplitWords(line);
        ASSERT_EQ(words.size(), 3u) << line;
        EXPECT_EQ(words[0], "ready");
        // 1 says the handler registered with a server while it was being installed; 0 is right
        // only when no server was up at that moment.
        EXPECT_EQ(words[1], expectServer ? "1" : "0");
    }

    // Returns whatever is in the folder, in no particular order, so a stray or half-written file
    // would be counted as well.
    std::vector<std::string> DumpFiles() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(dumps_.path()))
            out.push_back(entry.path().string());
        return out;
    }

    testsupport::RuntimeEnvironment runtime_;
    testsupport::TempDir dumps_;
    std::string pipe_;
    ServerEvents events_;
    // Declared last and therefore destroyed first: its callbacks point into events_, which has to
    // be alive until the server is gone.
    std::unique_ptr<CrashGenerationServer> server_;
};

// One way to crash and what the dump must say about it; mode is passed to the crasher as it
// stands.
struct CrashCase {
    const char* mode;
    int signal;
    int signalCode;  // -1: not checked
    // True for the writes through a null pointer. For a division fault the kernel reports the
    // address of the instruction instead, and an abort has no fault address.
    bool faultAtNull;
};

class CrashDumpTest : public CrashServerTest, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashDumpTest, CrashBecomesReadableMinidump) {
    RequirePtrace();
    const CrashCase& c = GetParam();
    ASSERT_TRUE(server_->Start());
    ChildProcess child;
    StartCrasher(child, c.mode, {"ptype=updater", "product=OrbelleUpdate", "version=1.2.3"});
    const pid_t pid = child.pid();
    // The ready line and the callback reach the test by different routes, so the line having been
    // read does not mean the callback has been recorded.
    ASSERT_TRUE(events_.WaitFor([&] { return !events_.connected.empty(); }));
    events_.Locked([&] {
        EXPECT_EQ(events_.connected[0].pid(), pid);
        // The entries keep the order of the command line, so index 1 is the product.
        ASSERT_EQ(events_.connected[0].customInfo().size(), 3u);
        EXPECT_EQ(events_.connected[0].customInfo()[1].name, "product");
        EXPECT_EQ(events_.connected[0].customInfo()[1].value, "OrbelleUpdate");
    });

    std::string crashingThreadLine;
    // In this mode the crashing thread announces its id before it faults. The line has to be taken
    // off first, or it would be read below in place of the minidump line.
    if (std::string(c.mode) == "thread-segv") {
        ASSERT_TRUE(child.ReadLine(crashingThreadLine, 10s));
    }

    // The server traces the child now: waiting for the child's exit (waitpid) before the
    // dump is done would race the tracer for the child's stop reports.
    ASSERT_TRUE(events_.WaitFor([&] { return !events_.dumps.empty(); }));
    std::string line;
    ASSERT_TRUE(child.ReadLine(line, 10s));
    const std::vector<std::string> words = SplitWords(line);
    ASSERT_EQ(words.size(), 3u) << line;
    EXPECT_EQ(words[0], "minidump");
    EXPECT_EQ(words[2], "1");
    // Wait reports death by a signal as 128 plus its number, so SIGSEGV (11) gives 139. The
    // crasher must still die of its own signal after the dump, not exit normally from the handler.
    EXPECT_EQ(child.Wait(10s), 128 + c.signal);
    ASSERT_TRUE(events_.WaitFor([&] { return !events_.exited.empty(); }));

    const std::string path = events_.Locked([&] { return events_.dumps[0].second; });
    // The id the client was told is also the file's name, which ties the crasher's output to the
    // path the server's callback reported.
    EXPECT_EQ(path, dumps_.path() + "/" + words[1] + ".dmp");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file, as it holds memory of the crashed process.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    MinidumpReader dump;
    std::string error;
    ASSERT_TRUE(dump.Load(path, &error)) << error;
    ASSERT_TRUE(dump.hasSystemInfo());
    EXPECT_EQ(dump.systemInfo().processorArchitecture,
              ketu::crashkit::minidump::kProcessorArchitectureAmd64);
    EXPECT_EQ(dump.systemInfo().platformId, ketu::crashkit::minidump::kPlatformLinux);
    EXPECT_NE(dump.systemInfo().csdVersion.find("Linux"), std::string::npos);
    EXPECT_EQ(dump.processId(), static_cast<std::uint32_t>(pid));

    ASSERT_TRUE(dump.hasException());
    // On this platform the exception code is the signal number and the flags carry the signal's
    // code.
    EXPECT_EQ(dump.exception().code, static_cast<std::uint32_t>(c.signal));
    if (c.signalCode != -1) {
        // The cast back to int lets a negative code compare equal: SI_TKILL, expected for abort,
        // is -6.
        EXPECT_EQ(static_cast<int>(dump.exception().flags), c.signalCode);
    }
    if (c.faultAtNull) {
        EXPECT_EQ(dump.exception().address, 0u);
    }
    if (!crashingThreadLine.empty()) {
        const std::vector<std::string> t = SplitWords(crashingThreadLine);
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(dump.exception().threadId, static_cast<std::uint32_t>(std::stoul(t[1])));
        EXPECT_NE(dump.exception().threadId, static_cast<std::uint32_t>(pid));
        EXPECT_GE(dump.threads().size(), 5u);  // main, three sleepers, the crasher
    } else {
        // On Linux the main thread's id equals the process id.
        EXPECT_EQ(dump.exception().threadId, static_cast<std::uint32_t>(pid));
    }

    // The crashing thread's registers are those of the crash: the instruction is in the
    // crasher (or the C library for abort), the stack pointer inside the captured stack.
    const ketu::crashkit::MinidumpThread* crashing = dump.FindThread(dump.exception().threadId);
    ASSERT_NE(crashing, nullptr);
    EXPECT_EQ(crashing->context.rip, dump.exception().context.rip);
    EXPECT_EQ(crashing->context.rsp, dump.exception().context.rsp);
    EXPECT_TRUE(crashing->stack.Covers(crashing->context.rsp));
    const ketu::crashkit::MinidumpModule* module = dump.FindModuleContaining(crashing->context.rip);
    ASSERT_NE(module, nullptr);
    if (c.signal != SIGABRT) {
        // Holds only if CRASHKIT_CRASHER is spelled exactly as the dump records the program's
        // path.
        EXPECT_EQ(module->name, kCrasher);
    }
    // The other threads need usable state too: an instruction pointer inside a listed module and a
    // stack pointer inside the stack memory saved for that thread.
    for (const ketu::crashkit::MinidumpThread& thread : dump.threads()) {
        EXPECT_NE(thread.context.rip, 0u) << thread.threadId;
        EXPECT_TRUE(thread.stack.Covers(thread.context.rsp)) << thread.threadId;
        EXPECT_NE(dump.FindModuleContaining(thread.context.rip), nullptr) << thread.threadId;
    }
    bool crasherListed = false;
    for (const auto& m : dump.modules()) crasherListed |= m.name == kCrasher;
    EXPECT_TRUE(crasherListed);
    // One block of memory per thread: the dump carries the stacks and no further ranges.
    EXPECT_EQ(dump.memory().size(), dump.threads().size());
    EXPECT_EQ(dump.customInfo().at("ptype"), "updater");
    EXPECT_EQ(dump.customInfo().at("version"), "1.2.3");
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashDumpTest,
                         ::testing::Values(CrashCase{"segv", SIGSEGV, SEGV_MAPERR, true},
                                           CrashCase{"thread-segv", SIGSEGV, SEGV_MAPERR, true},
                                           CrashCase{"abort", SIGABRT, SI_TKILL, false},
                                           CrashCase{"fpe", SIGFPE, FPE_INTDIV, false}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // thread-segv becomes thread_segv.
                             std::string name = info.param.mode;
                             for (char& ch : name)
                                 if (ch == '-') ch = '_';
                             return name;
                         });

TEST_F(CrashServerTest, ForkedChildIsDumpedAsItself) {
    // The child inherits its parent's connection; the dump must be of the child.
    RequirePtrace();
    ASSERT_TRUE(server_->Start());
    ChildProcess parent;
    StartCrasher(parent, "fork-segv");
    // Three lines follow the ready line, all through the standard output the child inherited: the
    // child's pid, the child's minidump line, and the parent's child-status line once it has
    // reaped the child.
    std::string line;
    ASSERT_TRUE(parent.ReadLine(line, 10s));
    const std::vector<std::string> words = SplitWords(line);
    ASSERT_EQ(words.size(), 2u) << line;
    ASSERT_EQ(words[0], "child");
    const pid_t child = static_cast<pid_t>(std::stol(words[1]));

    ASSERT_TRUE(events_.WaitFor([&] { return !events_.dumps.empty(); }));
    ASSERT_TRUE(parent.ReadLine(line, 10s));  // the child's minidump callback
    ASSERT_TRUE(parent.ReadLine(line, 10s));
    // The crasher prints the bare signal number here, 11 for SIGSEGV, without the 128 that
    // ChildProcess adds.
    EXPECT_EQ(line, "child-status " + std::to_string(SIGSEGV));
    EXPECT_EQ(parent.Wait(10s), 0);

    const auto dumped = events_.Locked([&] { return events_.dumps[0]; });
    EXPECT_EQ(dumped.first.pid(), child);
    MinidumpReader dump;
    ASSERT_TRUE(dump.Load(dumped.second));
    EXPECT_EQ(dump.processId(), static_cast<std::uint32_t>(child));
    // A forked child starts with a single thread, whose id is the child's pid.
    EXPECT_EQ(dump.exception().threadId, static_cast<std::uint32_t>(child));
    // Both processes registered and both left.
    ASSERT_TRUE(events_.WaitFor([&] { return events_.exited.size() == 2; }));
    events_.Locked([&] { EXPECT_EQ(events_.connected.size(), 2u); });
}

TEST_F(CrashServerTest, ServerStartedAfterInstallStillGetsTheCrash) {
    RequirePtrace();
    ChildProcess child;
    // No server is running yet, so the handler installs unregistered and the ready line says 0.
    // The crasher then polls for up to ten seconds until the pipe is served, and only then
    // crashes.
    StartCrasher(child, "late-segv", {"ptype=updater"}, false);
    const pid_t pid = child.pid();
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(events_.WaitFor([&] { return !events_.dumps.empty(); }));
    std::string line;
    ASSERT_TRUE(child.ReadLine(line, 10s));
    EXPECT_EQ(line.rfind("minidump ", 0), 0u) << line;
    // The id in the middle is not known here, so the test checks the start of the line and the
    // closing flag, which is 1 for a written dump.
    EXPECT_EQ(line.substr(line.size() - 2), " 1");
    EXPECT_EQ(child.Wait(10s), 128 + SIGSEGV);
    events_.Locked([&] {
        // The registration was made at crash time and still brought the custom info along, so the
        // server knows this client just as if it had registered at install.
        ASSERT_EQ(events_.connected.size(), 1u);
        EXPECT_EQ(events_.connected[0].pid(), pid);
        ASSERT_EQ(events_.connected[0].customInfo().size(), 1u);
        EXPECT_EQ(events_.dumps[0].first.pid(), pid);
    });
    MinidumpReader dump;
    ASSERT_TRUE(dump.Load(events_.Locked([&] { return events_.dumps[0].second; })));
    EXPECT_EQ(dump.exception().code, static_cast<std::uint32_t>(SIGSEGV));
}

TEST_F(CrashServerTest, DumpsOffAnswersWithoutFile) {
    // The false turns dump writing off. Building a second server on the same pipe name works
    // because the one from SetUp was never started and is dropped by this assignment.
    server_ =
        std::make_unique<CrashGenerationServer>(pipe_, events_.Callbacks(), false, dumps_.path());
    ASSERT_TRUE(server_->Start());
    ChildProcess child;
    StartCrasher(child, "segv");
    // The request still reaches the callback when no dump is written; the empty path is how a
    // listener can tell.
    ASSERT_TRUE(events_.WaitFor([&] { return !events_.dumps.empty(); }));
    std::string line;
    ASSERT_TRUE(child.ReadLine(line, 10s));
    // The crasher prints a dash for an empty dump id, and 0 because nothing was written.
    EXPECT_EQ(line, "minidump - 0");
    EXPECT_EQ(child.Wait(10s), 128 + SIGSEGV);
    events_.Locked([&] { EXPECT_EQ(events_.dumps[0].second, ""); });
    EXPECT_TRUE(DumpFiles().empty());
}

// Crashes that end without a dump: no server to ask, or the filter says no (and the signal
// goes on to what was installed before).
TEST_F(CrashServerTest, CrashWithoutDumpStillEndsBySignal) {
    struct Case {
        const char* mode;
        bool serverUp;
        const char* line;  // what the crasher says after "ready"; nullptr: nothing
        int exitCode;
    };
    // Without a server the minidump callback still runs and reports failure. When the filter
    // refuses, the callback does not run at all: the signal either takes its default action,
    // giving 128 + 11 = 139, or goes to the earlier handler, which prints its line and exits with
    // 42.
    const Case cases[] = {
        {"segv", false, "minidump - 0", 128 + SIGSEGV},
        {"filtered", true, nullptr, 128 + SIGSEGV},
        {"filtered-chained", true, "previous handler", 42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new name and a new server for each case keep the unserved pipe of the first case apart
        // from the served ones after it.
        pipe_ = testsupport::UniquePipeName();
        server_ = std::make_unique<CrashGenerationServer>(pipe_, events_.Callbacks(), true,
                                                          dumps_.path());
        if (c.serverUp) {
            ASSERT_TRUE(server_->Start());
        }
        ChildProcess child;
        StartCrasher(child, c.mode, {}, c.serverUp);
        std::string line;
        if (c.line) {
            ASSERT_TRUE(child.ReadLine(line, 10s));
            EXPECT_EQ(line, c.line);
        }
        EXPECT_EQ(child.Wait(10s), c.exitCode);
        // The crasher has ended, so this shows that it wrote nothing beyond the expected line, or
        // nothing at all where none was expected.
        EXPECT_FALSE(child.ReadLine(line, 1s)) << line;
        if (c.serverUp) {
            ASSERT_TRUE(events_.WaitFor([&] { return !events_.exited.empty(); }));
        }
        events_.Locked([&] { EXPECT_TRUE(events_.dumps.empty()); });
        EXPECT_TRUE(DumpFiles().empty());
    }
}

TEST_F(CrashServerTest, ClientExitAndUploadRequestReachCallbacks) {
    ASSERT_TRUE(server_->Start());
    ChildProcess exiting, uploading;
    StartCrasher(exiting, "exit");
    EXPECT_EQ(exiting.Wait(10s), 0);
    // A client that leaves without crashing is reported as well. Waiting for it here also makes
    // the count of two further down mean that the second client has gone.
    ASSERT_TRUE(events_.WaitFor([&] { return events_.exited.size() == 1; }));
    events_.Locked([&] {
        ASSERT_EQ(events_.connected.size(), 1u);
        EXPECT_EQ(events_.connected[0].pid(), events_.exited[0].pid());
        EXPECT_TRUE(events_.connected[0].customInfo().empty());
    });

    StartCrasher(uploading, "upload");
    // The crasher exits with 0 only if its handler managed to send the upload request.
    EXPECT_EQ(uploading.Wait(10s), 0);
    // The request went out before the client left, so the test looks for the upload once the
    // second exit has been recorded.
    ASSERT_TRUE(events_.WaitFor([&] { return events_.exited.size() == 2; }));
    events_.Locked([&] {
        ASSERT_EQ(events_.uploads.size(), 1u);
        EXPECT_EQ(events_.uploads[0], 42u);
        EXPECT_TRUE(events_.dumps.empty());
    });
}

TEST_F(CrashServerTest, OnlyOneServerPerPipe) {
    ASSERT_TRUE(server_->Start());
    EXPECT_TRUE(server_->IsRunning());
    EXPECT_FALSE(server_->Start());  // once per object
    // Same name, different object: the refusal has to come from the pipe being in use, not from
    // state inside one server.
    CrashGenerationServer second(pipe_, events_.Callbacks(), true, dumps_.path());
    EXPECT_FALSE(second.Start());
    EXPECT_FALSE(second.IsRunning());

    // Destroying the first server gives the name back, which lets the third one start.
    server_.reset();
    CrashGenerationServer third(pipe_, events_.Callbacks(), true, dumps_.path());
    EXPECT_TRUE(third.Start());
    EXPECT_TRUE(ketu::os::IsNamedPipeServed(pipe_));
}

// Requests the server must not act on, sent over a raw connection.
TEST_F(CrashServerTest, BadRequestsAreDropped) {
    ASSERT_TRUE(server_->Start());
    const std::uint32_t self = static_cast<std::uint32_t>(getpid());
    p::RegisterMessage forged;
    // Any id but the peer's own will do; whether such a process exists makes no difference to the
    // test.
    forged.pid = self + 1;
    p::RegisterMessage honest;
    honest.pid = self;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> twice = p::EncodeRegister(honest);
    const std::vector<std::uint8_t> again = p::EncodeRegister(honest);
    // Both registrations travel in one write. The server answers the first and must hang up at the
    // second.
    twice.insert(twice.end(), again.begin(), again.end());
    const Case cases[] = {
        {"pid that is not the peer's", p::EncodeRegister(forged)},
        {"dump request before registering", p::EncodeDumpRequest({})},
        {"upload request before registering", p::EncodeUploadRequest({7})},
        {"registering twice", twice},
        {"an answer sent by a client", p::EncodeRegisterAck()},
        {"not the protocol", {'G', 'E', 'T', ' ', '/', '\r', '\n'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ketu::os::NamedPipeConnection connection = ketu::os::ConnectNamedPipe(pipe_);
        ASSERT_TRUE(connection.IsValid());
        ASSERT_TRUE(connection.WriteAll(c.bytes.data(), c.bytes.size()));
        // The server may answer a first valid message; then it hangs up.
        std::uint8_t buffer[256];
        ssize_t n;
        // Reads past any answer until the connection ends. 0 means the server closed it and a
        // negative value that the time ran out, so the check below tells a hang-up from a server
        // that merely stays silent.
        while ((n = connection.ReadSome(buffer, sizeof(buffer), 10000)) > 0) {
        }
        EXPECT_EQ(n, 0) << "the server kept the connection";
    }
    events_.Locked([&] {
        EXPECT_TRUE(events_.dumps.empty());
        EXPECT_TRUE(events_.uploads.empty());
        EXPECT_EQ(events_.connected.size(), 1u);  // the one honest registration
    });
}

TEST_F(CrashServerTest, DumpRequestForAnotherProcessThreadIsRefused) {
    ASSERT_TRUE(server_->Start());
    ketu::os::NamedPipeConnection connection = ketu::os::ConnectNamedPipe(pipe_);
    ASSERT_TRUE(connection.IsValid());
    p::RegisterMessage honest;
    honest.pid = static_cast<std::uint32_t>(getpid());
    std::vector<std::uint8_t> bytes = p::EncodeRegister(honest);
    p::DumpRequestMessage request;
    // The registration is honest; only the thread belongs to someone else. Owning the connection
    // must not be enough to get a dump of a different process.
    request.threadId = 1;  // init: not a thread of ours
    request.signal = SIGSEGV;
    const std::vector<std::uint8_t> dump = p::EncodeDumpRequest(request);
    bytes.insert(bytes.end(), dump.begin(), dump.end());
    ASSERT_TRUE(connection.WriteAll(bytes.data(), bytes.size()));

    // Room for exactly two answers: a bare header for the registration, then a header with its
    // payload for the dump request.
    std::vector<std::uint8_t> answers(p::kHeaderSize + p::kHeaderSize + p::kDumpAckPayload);
    ASSERT_TRUE(connection.ReadExact(answers.data(), answers.size(), 10000));
    p::Message message;
    std::size_t used = 0;
    ASSERT_EQ(p::ParseMessage(answers.data(), answers.size(), message, used), p::ParseStatus::Ok);
    EXPECT_EQ(message.type, p::MessageType::RegisterAck);
    // The first parse left its length in used, which is where the second message starts. The
    // arguments are worked out from that old value before the call overwrites it.
    ASSERT_EQ(p::ParseMessage(answers.data() + used, answers.size() - used, message, used),
              p::ParseStatus::Ok);
    ASSERT_EQ(message.type, p::MessageType::DumpAck);
    EXPECT_FALSE(message.dumpAck.succeeded);
    EXPECT_TRUE(message.dumpAck.dumpId.empty());
    // A refused request is still reported to the callback, with an empty path, so waiting for the
    // dump event works here too.
    ASSERT_TRUE(events_.WaitFor([&] { return !events_.dumps.empty(); }));
    events_.Locked([&] { EXPECT_EQ(events_.dumps[0].second, ""); });
    EXPECT_TRUE(DumpFiles().empty());
}

TEST_F(CrashServerTest, OtherUserCannotRegister) {
    ASSERT_TRUE(server_->Start());
    const std::string path = ketu::os::NamedPipePath(pipe_);
    // Root may reach into the folder, but the server checks who is on the other end.
    chmod(runtime_.path().c_str(), 0755);
    // Connecting to a Unix socket needs search permission on the folders above it and write
    // permission on the socket. Without these changes the kernel would turn the other user away
    // and the server's own check would never be reached.
    chmod(runtime_.runtimeDir().c_str(), 0755);
    chmod((runtime_.runtimeDir() + "/ketu").c_str(), 0755);
    chmod(path.c_str(), 0777);
    // The number returned tells the outcomes apart: 10 means the connection itself failed, 12 that
    // the server answered, and 0 that it hung up without an answer, which is what the test wants.
    const int result = testsupport::RunWithoutRoot([&] {
        const std::string name = pipe_;
        // RuntimeFolder refuses a folder of another user, so connect by path.
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 10;
        p::RegisterMessage honest;
        honest.pid = static_cast<std::uint32_t>(getpid());
        const std::vector<std::uint8_t> bytes = p::EncodeRegister(honest);
        // The server may have hung up already, before anything was sent.
        if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) return 0;
        char buffer[64];
        // Closed (or reset: our message went unread) without an answer.
        return read(fd, buffer, sizeof(buffer)) <= 0 ? 0 : 12;
    });
    if (result == testsupport::kCannotDropRoot) GTEST_SKIP() << "cannot drop root here";
    EXPECT_EQ(result, 0);
    events_.Locked([&] { EXPECT_TRUE(events_.connected.empty()); });
}

TEST_F(CrashServerTest, OutOfDescriptorsPausesAcceptingAndServesOnceFreed) {
    // The server runs in a child whose descriptor limit the child itself uses up.
    int full[2], release[2];
    // Two pipes keep the processes in step: over full the child says its descriptors are used up,
    // and over release the parent tells it to free them.
    ASSERT_EQ(::pipe2(full, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const std::string pipe = pipe_;
    const std::string folder = dumps_.path();
    ChildProcess child;
    // The child closes its copy of release's write end, because with that copy open its last read
    // loop would never see the end of the pipe and the child would not exit.
    ASSERT_TRUE(child.Fork([&] {
        ::close(full[0]);
        ::close(release[1]);
        CrashGenerationServer server(pipe, {}, false, folder);
        if (!server.Start()) return 10;
        // Lowered only after the server has started, so its listening descriptor is already open
        // and just the accepting of new clients is affected.
        rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
        std::vector<int> fillers;
        // Opens until the first failure, so not one descriptor is left for the server when the
        // parent is told.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
        if (::write(full[1], "f", 1) != 1) return 12;
        char c;
        if (::read(release[0], &c, 1) != 1) return 13;
        for (int fd : fillers) ::close(fd);
        // Keeps the server alive after the fillers are closed, until the parent closes its end of
        // release.
        while (::read(release[0], &c, 1) > 0) {
        }
        return 0;
    }));
    ::close(full[1]);
    ::close(release[0]);
    ASSERT_TRUE(WaitReadable(full[0], 20s));

    // A client waits on the pipe while the server has no descriptor to take it with.
    ketu::os::NamedPipeConnection client = ketu::os::ConnectNamedPipe(pipe_);
    ASSERT_TRUE(client.IsValid());
    p::RegisterMessage registration;
    registration.pid = static_cast<std::uint32_t>(getpid());
    const std::vector<std::uint8_t> bytes = p::EncodeRegister(registration);
    ASSERT_TRUE(client.WriteAll(bytes.data(), bytes.size()));

    // Meanwhile the server waits rather than retrying the refused accept at once: far less
    // than one processor's time goes by (a spinning server uses all of it).
    const auto cpuBefore = CpuTimeOf(child.pid());
    const auto wallBefore = std::chrono::steady_clock::now();
    std::uint8_t ack[p::kHeaderSize];
    // Does two jobs: it shows that no acknowledgement comes while descriptors are short, and its
    // one-second timeout is the span over which processor time is measured.
    EXPECT_FALSE(client.ReadExact(ack, sizeof(ack), 1000));
    const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - wallBefore);
    const auto cpu = CpuTimeOf(child.pid()) - cpuBefore;
    // Less than a quarter of the elapsed time: over 1000 ms the server's process may use up to 249
    // ms.
    EXPECT_LT(cpu.count() * 4, wall.count()) << "cpu " << cpu.count() << " ms";

    // Once descriptors are free, the waiting client is served.
    ASSERT_EQ(::write(release[1], "r", 1), 1);
    // The long timeout leaves room for the server's pause before it tries to accept again. The
    // registration written earlier is still in the socket, so nothing has to be sent a second
    // time.
    ASSERT_TRUE(client.ReadExact(ack, sizeof(ack), 10000));
    p::Message message;
    std::size_t used = 0;
    ASSERT_EQ(p::ParseMessage(ack, sizeof(ack), message, used), p::ParseStatus::Ok);
    EXPECT_EQ(message.type, p::MessageType::RegisterAck);
    ::close(release[1]);
    ::close(full[0]);
    // Closing release ended the child's read loop; 10 to 13 would name the step that failed in the
    // child.
    EXPECT_EQ(child.Wait(20s), 0);
}

TEST_F(CrashServerTest, ConnectionThatNeverRegistersIsClosedAfterItsTimeOut) {
    // Set before Start, and short so that the test does not have to sit through the normal waiting
    // time.
    server_->setRegisterTimeoutMs(200);
    ASSERT_TRUE(server_->Start());
    ketu::os::NamedPipeConnection registered = RegisterAs(pipe_, getpid());
    ASSERT_TRUE(registered.IsValid());

    // Opened after the registered connection, so by the time the server closes this one, the
    // registered one is older than the limit as well and has outlived it.
    ketu::os::NamedPipeConnection silent = ketu::os::ConnectNamedPipe(pipe_);
    ASSERT_TRUE(silent.IsValid());
    std::uint8_t buffer[16];
    // 0 is the server closing the connection; a negative result would mean it was still open after
    // five seconds.
    EXPECT_EQ(silent.ReadSome(buffer, sizeof(buffer), 5000), 0) << "the server kept it";
    // A registered client may stay as long as it likes.
    EXPECT_EQ(registered.ReadSome(buffer, sizeof(buffer), 0), -1);
    events_.Locked([&] {
        // The silent connection appears in neither list: it never became a client, so its end is
        // not an exit.
        EXPECT_EQ(events_.connected.size(), 1u);
        EXPECT_TRUE(events_.exited.empty());
    });
}

TEST_F(CrashServerTest, DumpsBeyondTheLimitsAreRefused) {
    RequirePtrace();
    // Two a client, three in all within the period.
    server_->setDumpLimits(2, 3, 600000);
    ASSERT_TRUE(server_->Start());
    // Each child registers and asks for dumps of itself, one after another, and reports how
    // many were written over a pipe: the test's own waitpid would race the server, which
    // traces the child, for the child's stop reports.
    const std::string pipe = pipe_;
    // Runs in the forked child, and its return value becomes the child's exit status: 0 when the
    // count was delivered, 100 to 102 for the step that failed. The prctl call lifts, for this
    // child, the limit Yama may place on who can trace it.
    auto askForDumps = [pipe](int requests, int report) {
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        ketu::os::NamedPipeConnection connection = RegisterAs(pipe, getpid());
        if (!connection.IsValid()) return 100;
        char written = 0;
        for (int i = 0; i < requests; ++i) {
            p::DumpRequestMessage request;
            request.threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
            request.signal = SIGSEGV;
            const std::vector<std::uint8_t> bytes = p::EncodeDumpRequest(request);
            // A refusal has the same length as a success, so one fixed-size read fits both and the
            // next request starts with nothing left over.
            std::vector<std::uint8_t> answer(p::kHeaderSize + p::kDumpAckPayload);
            p::Message message;
            std::size_t used = 0;
            if (!connection.WriteAll(bytes.data(), bytes.size()) ||
                !connection.ReadExact(answer.data(), answer.size(), 20000) ||
                p::ParseMessage(answer.data(), answer.size(), message, used) !=
                    p::ParseStatus::Ok ||
                message.type != p::MessageType::DumpAck)
                return 101;
            written += message.dumpAck.succeeded ? 1 : 0;
        }
        return ::write(report, &written, 1) == 1 ? 0 : 102;
    };
    // Forks one client and returns how many of its requests produced a dump, or -1 if no count
    // arrived. The count is read before Wait is called, since by then the server has finished
    // tracing the child.
    auto run = [&](int requests) {
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return -1;
        ChildProcess child;
        int written = -1;
        char count = 0;
        if (child.Fork([&] { return askForDumps(requests, report[1]); }) &&
            WaitReadable(report[0], 30s) && ::read(report[0], &count, 1) == 1)
            written = count;
        ::close(report[0]);
        ::close(report[1]);
        EXPECT_EQ(child.Wait(30s), 0);
        return written;
    };
    // Four requests from one client: two are written, then the limit per client refuses the other
    // two.
    EXPECT_EQ(run(4), 2);
    // A new client has its own allowance of two, but the first used two of the three allowed in
    // all. Its first request brings the total to 3 and its second is refused.
    EXPECT_EQ(run(2), 1);

    // Refused requests reach the callback too: 4 + 2 = 6 events, of which only the three with a
    // path have a file behind them.
    ASSERT_TRUE(events_.WaitFor([&] { return events_.dumps.size() == 6; }));
    int withFile = 0;
    events_.Locked([&] {
        for (const auto& dump : events_.dumps) withFile += dump.second.empty() ? 0 : 1;
    });
    EXPECT_EQ(withFile, 3);
    EXPECT_EQ(DumpFiles().size(), 3u);
}

}  // namespace
