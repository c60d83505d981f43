// Named pipes: Unix stream sockets in the runtime folder, with first-instance creation.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "ketu/os/named_pipe.h"
#include "ketu/os/special_folders.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"

namespace {

using ketu::os::NamedPipeConnection;
using ketu::os::NamedPipeServer;
using Result = ketu::os::NamedPipeServer::CreateResult;

// Gives each test a fresh runtime folder, so pipe names such as "single" can't meet a socket from
// another test. runtime_ is built before SetUp asks for the folder, and an empty folder, which
// means failure, stops the test.
class NamedPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = ketu::os::RuntimeFolder();
        ASSERT_FALSE(folder_.empty());
    }

    testsupport::RuntimeEnvironment runtime_;
    std::string folder_;
};

TEST_F(NamedPipeTest, NamesStayInsideTheRuntimeFolder) {
    const std::string prefix = folder_ + "/pipe.";
    // Mixes path tricks, separators, the Windows prefix and non-ASCII bytes. The last two are too
    // long for sun_path and differ only in their final byte, so plain cutting would give them the
    // same path.
    const std::string names[] = {
        "plain",
        "../../etc/passwd",
        "a/b",
        "\\\\.\\pipe\\UpdateCrashServices\\{X}",
        "..",
        "with space",
        "\xe5\x8d\x87",
        std::string(300, 'x'),
        std::string(300, 'x') + "y",
    };
    std::vector<std::string> seen;
    for (const std::string& name : names) {
        const std::string path = ketu::os::NamedPipePath(name);
        ASSERT_EQ(path.compare(0, prefix.size(), prefix), 0) << name;
        // No slash after the prefix means that the pipe is a file directly in the folder, whatever
        // the name contained.
        EXPECT_EQ(path.find('/', prefix.size()), std::string::npos) << path;
        EXPECT_LT(path.size(), sizeof(sockaddr_un::sun_path)) << name.size();
        // Compares with every earlier path, so two names that are cleaned up to the same file
        // would fail here.
        for (const std::string& other : seen) EXPECT_NE(path, other) << name;
        seen.push_back(path);
    }
    // No name gives no path. The Windows prefix with nothing behind it counts as no name too.
    EXPECT_EQ(ketu::os::NamedPipePath(""), "");
    EXPECT_EQ(ketu::os::NamedPipePath("\\\\.\\pipe\\"), "");
    // The Windows spelling names the same pipe as the bare name.
    EXPECT_EQ(ketu::os::NamedPipePath("\\\\.\\PIPE\\crash"), ketu::os::NamedPipePath("crash"));
}

TEST_F(NamedPipeTest, ClientAndServerTalkBothWays) {
    NamedPipeServer server;
    ASSERT_EQ(server.Create("talk"), Result::Created);
    struct stat st;
    ASSERT_EQ(stat(server.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));

    // Connecting before Accept works on one thread because the listening socket queues the client
    // until it is taken.
    NamedPipeConnection client = ketu::os::ConnectNamedPipe("talk");
    ASSERT_TRUE(client.IsValid());
    NamedPipeConnection served = server.Accept(5000);
    ASSERT_TRUE(served.IsValid());
    // Both ends belong to this process, so each must report its own pid as the peer's.
    EXPECT_EQ(served.peer().pid, getpid());
    EXPECT_EQ(served.peer().uid, geteuid());
    EXPECT_EQ(client.peer().pid, getpid());

    const std::string big(300000, 'q');  // more than a socket buffer: short writes happen
    // Needs its own thread: once the socket buffer is full, WriteAll waits for the reader, and on
    // a single thread the ReadExact below would never be reached.
    std::thread writer([&] { EXPECT_TRUE(client.WriteAll(big.data(), big.size())); });
    std::string got(big.size(), '\0');
    EXPECT_TRUE(served.ReadExact(got.data(), got.size(), 10000));
    writer.join();
    EXPECT_EQ(got, big);

    ASSERT_TRUE(served.WriteAll("ok", 2));
    char answer[2];
    ASSERT_TRUE(client.ReadExact(answer, 2, 5000));
    EXPECT_EQ(std::string(answer, 2), "ok");

    // Nothing more comes: a time-out, then end of stream once the server's end closes.
    EXPECT_FALSE(client.ReadExact(answer, 1, 50));
    // ReadSome tells the two cases apart: -1 when the time runs out, 0 when the peer has closed.
    // ReadExact gives false without saying which.
    EXPECT_EQ(client.ReadSome(answer, 1, 50), -1);
    served.Close();
    EXPECT_EQ(client.ReadSome(answer, 1, 5000), 0);
}

TEST_F(NamedPipeTest, OnlyTheFirstInstanceServes) {
    // Held by pointer so that the server can be destroyed in the middle of the test.
    auto first = std::make_unique<NamedPipeServer>();
    ASSERT_EQ(first->Create("single"), Result::Created);
    EXPECT_TRUE(ketu::os::IsNamedPipeServed("single"));
    NamedPipeServer second;
    EXPECT_EQ(second.Create("single"), Result::AlreadyServed);
    EXPECT_FALSE(second.IsListening());

    // Copied before the reset, as the server that knows the path is about to go.
    const std::string path = first->path();
    first.reset();
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);  // removed with its server
    EXPECT_FALSE(ketu::os::IsNamedPipeServed("single"));
    EXPECT_FALSE(ketu::os::ConnectNamedPipe("single", 100).IsValid());
    NamedPipeServer third;
    EXPECT_EQ(third.Create("single"), Result::Created);
}

TEST_F(NamedPipeTest, DeadServersSocketIsReplaced) {
    testsupport::ChildProcess child;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_TRUE(child.Fork([&] {
        NamedPipeServer server;
        // Sends '0' when Create fails, so the parent stops with a clear mismatch instead of
        // waiting for a byte that never comes.
        const char result = server.Create("stale") == Result::Created ? '1' : '0';
        if (write(ready[1], &result, 1) != 1) return 1;
        // pause returns after a handled signal, hence the loop. Leaving it would run the server's
        // destructor and remove the file that this test needs.
        for (;;) pause();  // killed: the socket file stays behind
    }));
    char result = 0;
    ASSERT_EQ(read(ready[0], &result, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(result, '1');
    EXPECT_TRUE(ketu::os::IsNamedPipeServed("stale"));
    child.Kill();
    // A death by signal is reported as 128 plus its number, so SIGKILL, 9, gives 137.
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 128 + SIGKILL);

    struct stat st;
    // The file must still be there; otherwise the next check would see a missing pipe instead of a
    // dead one.
    ASSERT_EQ(lstat(ketu::os::NamedPipePath("stale").c_str(), &st), 0);
    EXPECT_FALSE(ketu::os::IsNamedPipeServed("stale"));
    NamedPipeServer server;
    EXPECT_EQ(server.Create("stale"), Result::Created);
    EXPECT_TRUE(ketu::os::IsNamedPipeServed("stale"));
}

TEST_F(NamedPipeTest, ServerLeavesASuccessorsSocketAlone) {
    auto old = std::make_unique<NamedPipeServer>();
    ASSERT_EQ(old->Create("handover"), Result::Created);
    ASSERT_EQ(unlink(old->path().c_str()), 0);  // someone cleaned up under it
    NamedPipeServer successor;
    // Succeeds although the old server still listens, because its socket no longer has a name in
    // the folder.
    ASSERT_EQ(successor.Create("handover"), Result::Created);
    // The old server's destructor must notice that the file at its path is not its own socket any
    // more. Unlinking by path alone would cut off the successor.
    old.reset();
    EXPECT_TRUE(ketu::os::IsNamedPipeServed("handover"));
}

TEST_F(NamedPipeTest, ShutdownWakesABlockedAccept) {
    NamedPipeServer server;
    ASSERT_EQ(server.Create("wake"), Result::Created);
    // Starts as true, so the final false can only come from the thread's Accept.
    bool accepted = true;
    std::thread waiter([&] { accepted = server.Accept().IsValid(); });
    // May run before the waiter has reached Accept. Shutdown therefore has to leave a lasting
    // state, not just wake whoever waits at that moment; otherwise join would hang.
    server.Shutdown();
    waiter.join();
    EXPECT_FALSE(accepted);
    // Once shut down, a waiting client is not taken any more.
    NamedPipeConnection client = ketu::os::ConnectNamedPipe("wake");
    EXPECT_FALSE(server.Accept(100).IsValid());
}

TEST_F(NamedPipeTest, AcceptTimesOutWithoutClient) {
    NamedPipeServer server;
    ASSERT_EQ(server.Create("quiet"), Result::Created);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.Accept(100).IsValid());
    // Asks for 90 ms of the 100, which leaves some room for rounding in the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
}

TEST_F(NamedPipeTest, OtherUsersCannotReachThePipe) {
    NamedPipeServer server;
    ASSERT_EQ(server.Create("private"), Result::Created);
    const std::string path = server.path();
    // 1 means that the connect got through, 0 that it was refused. kCannotDropRoot is a third
    // outcome that proves nothing, so it skips the test.
    const int result = testsupport::RunWithoutRoot([&] {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 1 : 0;
    });
    if (result == testsupport::kCannotDropRoot) GTEST_SKIP() << "cannot drop root here";
    EXPECT_EQ(result, 0);  // the folder is 0700
    // Also checks from the server's side that no client was left in its queue.
    EXPECT_FALSE(server.Accept(100).IsValid());
}

}  // namespace
