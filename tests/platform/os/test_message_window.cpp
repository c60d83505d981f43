/*
 * Exercises message windows that live as Unix datagram sockets in the runtime folder, each file
 * name carrying the encoded title and the owner's pid. Create binds the socket, FindWindow turns a
 * title into a handle, PostMessage sends to the path in that handle, and GetMessage takes records
 * out, waiting up to the given number of milliseconds. The tests go from plain delivery to
 * leftover files, forged paths, foreign senders, malformed records and a full queue. Some open raw
 * sockets or fork children, because the window's own calls can't produce those states.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ketu/os/message_window.h"
#include "ketu/os/special_folders.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"

namespace {

using ketu::os::FindWindow;
using ketu::os::MessageWindow;
using ketu::os::MessageWindowPath;
using ketu::os::PostMessage;
using ketu::os::WindowHandle;
using ketu::os::WindowMessage;

// Every test gets a runtime folder of its own.
class MessageWindowTest : public ::testing::Test {
protected:
    // The fixture's members are built before SetUp runs, so runtime_ has already set up the
    // environment that RuntimeFolder reads here.
    void SetUp() override {
        folder_ = ketu::os::RuntimeFolder();
        // Pins the folder directly below the runtime directory. HandlesOutsideTheFolderAreRefused
        // builds its "/../ketu/" path on this layout.
        ASSERT_EQ(folder_, runtime_.runtimeDir() + "/ketu");
    }

    // Leaves a bound socket file behind, as a process that died without cleaning up does.
    static void LeaveSocketFile(const std::string& path) {
        // Closing a bound Unix socket doesn't unlink its file, which is how a leftover without a
        // listener comes about.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Strictly less, so at least one byte of the zeroed sun_path stays behind the copied name
        // and ends it.
        ASSERT_LT(path.size(), sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.data(), path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ::close(fd);
    }

    testsupport::RuntimeEnvironment runtime_;
    std::string folder_;
};

// Synchronises with a forked child through a pipe: the child writes one byte when ready.
struct ReadyPipe {
    // -1 marks an end that was not opened; the destructor skips it.
    int fds[2] = {-1, -1};
    ReadyPipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~ReadyPipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void Signal() {
        // The negation uses up the result of write, which a cast to void alone doesn't do for
        // GCC's unused-result warning.
        const char c = 'r';
        (void)!::write(fds[1], &c, 1);
    }
    // Blocks until the byte arrives. Only a count of 1 means ready; end of file (0) and an error
    // (-1) both give false.
    bool Wait() {
        char c = 0;
        return ::read(fds[0], &c, 1) == 1;
    }
};

TEST_F(MessageWindowTest, MessagesArriveInOrderWithTheirValues) {
    MessageWindow window;
    ASSERT_TRUE(window.Create("LogPorter"));
    // The title appears as two hex digits per byte: the 9 bytes of LogPorter become 18 digits,
    // from 4c for L to 72 for r. The pid follows after a dot, so processes with the same title get
    // different files.
    EXPECT_EQ(window.handle().path,
              folder_ + "/win.4c6f67506f72746572." + std::to_string(getpid()));

    const auto found = FindWindow("LogPorter");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, window.handle().path);
    EXPECT_EQ(found->pid, getpid());

    // The third entry fills the message, wParam and lParam to their limits, so a field cut to
    // fewer bits or given the wrong sign would show. The fourth has a different value in each byte
    // of wParam, which exposes swapped halves. WM_CLOSE must arrive like the others.
    const std::vector<WindowMessage> sent = {
        {ketu::os::WM_USER + 11, 0, 0},  {ketu::os::WM_USER + 12, 0, 0},
        {0xFFFFFFFFu, ~0ull, LLONG_MIN}, {7, 0x0123456789abcdefull, -1},
        {ketu::os::WM_CLOSE, 0, 0},
    };
    // All five are queued before the first read, so the loop below checks the order as well as the
    // values.
    for (const WindowMessage& m : sent)
        ASSERT_TRUE(PostMessage(*found, m.message, m.wParam, m.lParam));
    for (const WindowMessage& m : sent) {
        WindowMessage got;
        ASSERT_TRUE(window.GetMessage(got, 5000));
        EXPECT_EQ(got.message, m.message);
        EXPECT_EQ(got.wParam, m.wParam);
        EXPECT_EQ(got.lParam, m.lParam);
    }
    // The queue must be empty now; a record delivered twice would turn up here.
    WindowMessage none;
    EXPECT_FALSE(window.GetMessage(none, 50));
}

TEST_F(MessageWindowTest, NoWindowNoHandle) {
    EXPECT_FALSE(FindWindow("LogPorter").has_value());
    EXPECT_FALSE(FindWindow("").has_value());
    MessageWindow never;
    WindowMessage m;
    // A window that was never created has nothing to read from, so GetMessage must return false
    // and the handle's path stays empty.
    EXPECT_FALSE(never.GetMessage(m, 0));
    EXPECT_TRUE(never.handle().path.empty());
    MessageWindow empty;
    EXPECT_FALSE(empty.Create(""));

    // A window of another title is not a match, even one whose title extends this one.
    MessageWindow other;
    // LogPorter2 encodes to the 18 digits of LogPorter followed by 32. A search that compared only
    // the start of the file name would take it for a match.
    ASSERT_TRUE(other.Create("LogPorter2"));
    EXPECT_FALSE(FindWindow("LogPorter").has_value());
}

TEST_F(MessageWindowTest, DestroyedWindowIsGone) {
    // Declared outside the block so that the handle outlives its window and can be tried once the
    // window is gone.
    WindowHandle handle;
    {
        MessageWindow window;
        ASSERT_TRUE(window.Create("Short lived"));
        handle = window.handle();
        EXPECT_TRUE(testsupport::FileExists(handle.path));
    }
    EXPECT_FALSE(testsupport::FileExists(handle.path));
    EXPECT_FALSE(FindWindow("Short lived").has_value());
    // The last argument is the wait in milliseconds. With 0 the post has to fail at once instead
    // of waiting for a window to come back.
    EXPECT_FALSE(PostMessage(handle, 1, 0, 0, 0));
}

TEST_F(MessageWindowTest, OneWindowPerTitleAndProcess) {
    MessageWindow first;
    ASSERT_TRUE(first.Create("Twin"));
    MessageWindow second;
    // Title and pid are the same, so both windows would need the same file. Create must refuse
    // without unlinking or rebinding the socket that the first one still reads.
    EXPECT_FALSE(second.Create("Twin"));
    // The refused one did not disturb the first.
    ASSERT_TRUE(PostMessage(first.handle(), 5, 0, 0));
    WindowMessage m;
    ASSERT_TRUE(first.GetMessage(m, 5000));
    EXPECT_EQ(m.message, 5u);
}

TEST_F(MessageWindowTest, TitlesStayInsideTheRuntimeFolder) {
    // Titles that would leave the folder, split into subfolders or end early if they went into the
    // path as they are. The explicit length 6 keeps the zero byte inside its string; without it
    // the literal would stop after "nul". The 1000-byte title would need 2000 hex digits, far more
    // than sun_path holds.
    const std::vector<std::string> titles = {
        "../../../etc/passwd",
        "a/b",
        "..",
        "/absolute",
        std::string("nul\0in", 6),
        "\xe5\x85\xb3\xe4\xba\x8e LogPorter(&A)...",
        std::string(1000, 'x'),
        std::string(300, '/'),
    };
    for (const std::string& title : titles) {
        // Cut to 40 bytes so that a failure doesn't print the whole 1000-byte title.
        SCOPED_TRACE(title.substr(0, 40));
        const std::string path = MessageWindowPath(title, getpid());
        ASSERT_FALSE(path.empty());
        EXPECT_LT(path.size(), sizeof(sockaddr_un::sun_path));
        // Drops the folder and its slash. The next check proves that this part was indeed the
        // folder, and the one after it that no slash is left in the name.
        const std::string name = path.substr(folder_.size() + 1);
        EXPECT_EQ(path.compare(0, folder_.size() + 1, folder_ + "/"), 0);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.compare(0, 4, "win."), 0);

        // Lives for one round only, so its file is gone before the next title is tried.
        MessageWindow window;
        ASSERT_TRUE(window.Create(title));
        const auto found = FindWindow(title);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->path, path);
        ASSERT_TRUE(PostMessage(*found, 42, 1, 2));
        WindowMessage m;
        ASSERT_TRUE(window.GetMessage(m, 5000));
        EXPECT_EQ(m.message, 42u);
    }
    // Long titles are hashed, and two of them stay apart.
    EXPECT_NE(MessageWindowPath(std::string(1000, 'x'), 1),
              MessageWindowPath(std::string(1001, 'x'), 1));
}

TEST_F(MessageWindowTest, HandlesOutsideTheFolderAreRefused) {
    MessageWindow window;
    ASSERT_TRUE(window.Create("Target"));
    const std::string real = window.handle().path;
    const std::string name = real.substr(folder_.size() + 1);
    // The "/../ketu/" entry leads to the real socket once the path is resolved, so a refusal there
    // can only come from checking the path's text, not from a missing file. "/sub/" and
    // "pipe.Target" start with the right folder but don't name a window file directly in it.
    const std::vector<std::string> forged = {
        "",
        "/tmp/" + name,
        folder_ + "/../ketu/" + name,
        folder_ + "/sub/" + name,
        folder_ + "/pipe.Target",
        runtime_.runtimeDir() + "/" + name,
    };
    for (const std::string& path : forged) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(PostMessage(WindowHandle{path, getpid()}, 1, 0, 0, 0));
    }
    WindowMessage m;
    // Proves that none of the forged paths got a message through to the real window.
    EXPECT_FALSE(window.GetMessage(m, 0));
}

TEST_F(MessageWindowTest, StaleFilesAreIgnoredAndRemoved) {
    // A window whose owner died without cleaning up.
    testsupport::ChildProcess child;
    ASSERT_TRUE(child.Fork([] {
        auto* window = new MessageWindow;  // never destroyed: the file stays behind
        // _exit ends the child at once, without running destructors or the exit handlers inherited
        // from the test program. The return below is not reached; it gives the lambda its int
        // result.
        _exit(window->Create("Stale") ? 0 : 1);
        return 1;
    }));
    const std::string deadOwners = MessageWindowPath("Stale", child.pid());
    ASSERT_EQ(child.Wait(std::chrono::seconds(10)), 0);
    ASSERT_TRUE(testsupport::FileExists(deadOwners));
    // A file of a live process (this one) that nobody answers on.
    const std::string orphan = MessageWindowPath("Stale", getpid());
    LeaveSocketFile(orphan);
    ASSERT_TRUE(testsupport::FileExists(orphan));

    // One search must clear both leftovers: the file whose process is gone, and the file whose
    // process lives but has no socket behind it. A check of the pid alone would keep the second.
    EXPECT_FALSE(FindWindow("Stale").has_value());
    EXPECT_FALSE(testsupport::FileExists(deadOwners));
    EXPECT_FALSE(testsupport::FileExists(orphan));

    // The title is free again for a new window of this process.
    LeaveSocketFile(orphan);
    MessageWindow fresh;
    // bind fails on a path that already exists, so Create has to clear the dead file at its own
    // path first.
    ASSERT_TRUE(fresh.Create("Stale"));
    const auto found = FindWindow("Stale");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, getpid());
}

TEST_F(MessageWindowTest, TwoProcessesMayShareATitle) {
    // Must exist before Fork, so that the child inherits both ends.
    ReadyPipe ready;
    testsupport::ChildProcess child;
    // The exit status tells what went wrong: 1 for a failed Create, 2 for no message within 20
    // seconds, 3 for a wrong message, 0 for success.
    ASSERT_TRUE(child.Fork([&] {
        MessageWindow window;
        if (!window.Create("Shared")) return 1;
        ready.Signal();
        WindowMessage m;
        // Answers the one message it gets with its own code, through the exit status.
        if (!window.GetMessage(m, 20000)) return 2;
        return m.message == 77 ? 0 : 3;
    }));
    // Until the child has bound its socket, the search and the post below could miss it.
    ASSERT_TRUE(ready.Wait());
    MessageWindow mine;
    ASSERT_TRUE(mine.Create("Shared"));

    const auto found = FindWindow("Shared");
    ASSERT_TRUE(found.has_value());
    // Either owner is a correct answer, as the order of the search is not part of the contract
    // tested here.
    EXPECT_TRUE(found->pid == getpid() || found->pid == child.pid());
    // The handle is put together from the child's pid because FindWindow may have returned this
    // process's own window.
    EXPECT_TRUE(
        PostMessage(WindowHandle{MessageWindowPath("Shared", child.pid()), child.pid()}, 77, 0, 0));
    EXPECT_EQ(child.Wait(std::chrono::seconds(20)), 0);

    // With the other owner gone, ours is the one found.
    const auto after = FindWindow("Shared");
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->pid, getpid());
}

TEST_F(MessageWindowTest, MessagesOfOtherUsersAreDropped) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    MessageWindow window;
    ASSERT_TRUE(window.Create("Guarded"));

    // The folder is 0700: another user can't reach the window by its name.
    const WindowHandle handle = window.handle();
    // The lambda returns 1 when the post succeeds, so 0 means that it was refused.
    EXPECT_EQ(testsupport::RunWithoutRoot([&] { return PostMessage(handle, 1, 0, 0, 0) ? 1 : 0; }),
              0);

    // Even through a socket connected before it dropped its rights, its message is refused:
    // the kernel names the sender of each datagram.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, handle.path.data(), handle.path.size());
    // File permissions are checked on connect, which happens here while still root. The later send
    // goes through the connected socket and needs no access to the folder.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const int sent = testsupport::RunWithoutRoot([fd] {
        // 24 bytes with the message in the first word, unlike the 8 and 32 bytes that
        // MalformedRecordsAreDropped sends. The send itself succeeds, because the record is
        // dropped on the receiving side.
        const std::uint32_t record[6] = {ketu::os::WM_CLOSE, 0, 0, 0, 0, 0};
        return ::send(fd, record, sizeof(record), 0) == static_cast<ssize_t>(sizeof(record)) ? 0
                                                                                             : 1;
    });
    ::close(fd);
    // The foreign datagram must really have been sent; otherwise the checks below would pass
    // without testing anything.
    ASSERT_EQ(sent, 0);

    // Queued behind the foreign record. Getting 1035 from the first read shows that GetMessage
    // skips the foreign one and goes on, instead of returning it or giving up.
    ASSERT_TRUE(PostMessage(handle, 1035, 0, 0));
    WindowMessage m;
    ASSERT_TRUE(window.GetMessage(m, 5000));
    EXPECT_EQ(m.message, 1035u);
    EXPECT_FALSE(window.GetMessage(m, 50));
}

TEST_F(MessageWindowTest, MalformedRecordsAreDropped) {
    MessageWindow window;
    ASSERT_TRUE(window.Create("Strict"));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = window.handle().path;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const char shortRecord[8] = {0x10};
    const char longRecord[32] = {0x10};
    // A datagram socket keeps record boundaries, so the three sends arrive as separate records of
    // 8, 32 and 0 bytes and can't join into one of valid length.
    ASSERT_EQ(::send(fd, shortRecord, sizeof(shortRecord), 0), 8);
    ASSERT_EQ(::send(fd, longRecord, sizeof(longRecord), 0), 32);
    // An empty datagram makes a receive return 0, which on a stream would mean the end. Here it is
    // one more bad record to skip.
    ASSERT_EQ(::send(fd, "", 0, 0), 0);
    ::close(fd);
    // A good message behind the three bad ones: a single GetMessage call has to get past all of
    // them.
    ASSERT_TRUE(PostMessage(window.handle(), 9, 0, 0));
    WindowMessage m;
    ASSERT_TRUE(window.GetMessage(m, 5000));
    EXPECT_EQ(m.message, 9u);
    EXPECT_FALSE(window.GetMessage(m, 50));
}

TEST_F(MessageWindowTest, FullQueueFailsAfterItsWaitAndKeepsWhatWasQueued) {
    MessageWindow window;
    ASSERT_TRUE(window.Create("Busy"));
    const WindowHandle handle = window.handle();
    // The kernel's queue is short; nothing reads, so a post soon fails after its wait.
    std::uint32_t queued = 0;
    while (queued < 100000 && PostMessage(handle, queued, 0, 0, 100)) ++queued;
    // The cap ends the loop if the queue never fills; reaching it means that no post was ever
    // refused.
    ASSERT_LT(queued, 100000u);
    ASSERT_GT(queued, 0u);
    // Each message carries its own index, so reading 0 to queued - 1 in sequence shows that the
    // refused post neither pushed out nor reordered earlier ones.
    for (std::uint32_t i = 0; i < queued; ++i) {
        WindowMessage m;
        ASSERT_TRUE(window.GetMessage(m, 5000));
        EXPECT_EQ(m.message, i);
    }
    // Room again.
    EXPECT_TRUE(PostMessage(handle, 1, 0, 0, 0));
}

}  // namespace
