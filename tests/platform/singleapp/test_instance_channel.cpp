// The lock and the message frames, in one process and without a screen.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <filesystem>

#include "ketu/os/special_folders.h"
#include "singleapp/InstanceChannel.h"
#include "testsupport/Environment.h"

namespace {

using singleapp::InstanceChannel;

// Checks how channels made with the same id settle which one is primary, through a lock file and a
// socket in the runtime folder, and how message frames are cut from a byte buffer. The id and the
// login session together pick the lock, so tests change the environment before they make the
// channel it should affect. The application object is made once, at the first SetUp, and its
// arguments are static because Qt keeps references to them.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_singleinstance";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Fixes the session at 7, so that channels of one test meet on the same lock whatever session the
// tests run in.
class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    testsupport::RuntimeEnvironment runtime_;  // restores the variables changed in a test
    testsupport::ScopedEnv session_{"XDG_SESSION_ID", std::string("7")};
};

TEST_F(InstanceChannelTest, OneHolderPerIdAndSession) {
    InstanceChannel first(QStringLiteral("/opt/ketu/KetuLumaro"));
    InstanceChannel again(QStringLiteral("/opt/ketu/KetuLumaro"));
    InstanceChannel other(QStringLiteral("/opt/ketu/Other"));
    EXPECT_TRUE(first.isPrimary());
    // Both channels live in one process, so the lock has to conflict between two objects and not
    // just between processes.
    EXPECT_EQ(again.role(), InstanceChannel::Role::Secondary);
    EXPECT_TRUE(other.isPrimary());
    EXPECT_FALSE(first.sendMessage(QStringLiteral("to myself"), 100));

    ::setenv("XDG_SESSION_ID", "8", 1);
    InstanceChannel otherSession(QStringLiteral("/opt/ketu/KetuLumaro"));
    EXPECT_TRUE(otherSession.isPrimary());
}

TEST_F(InstanceChannelTest, TakesOverWhenThePrimaryGoes) {
    auto first = std::make_unique<InstanceChannel>(QStringLiteral("/p"));
    InstanceChannel later(QStringLiteral("/p"));
    ASSERT_TRUE(first->isPrimary());
    ASSERT_FALSE(later.isPrimary());
    first.reset();
    // The role is not settled for good at construction: the waiting channel gets the lock once its
    // holder is destroyed, and must then have a socket in place too.
    EXPECT_TRUE(later.isPrimary());
    EXPECT_TRUE(QFile::exists(InstanceChannel::SocketPath(QStringLiteral("/p"))));
}

TEST_F(InstanceChannelTest, StaleFilesOfADeadInstanceAreTakenOver) {
    const QString lock = InstanceChannel::LockPath(QStringLiteral("/p"));
    const QString socket = InstanceChannel::SocketPath(QStringLiteral("/p"));
    ASSERT_FALSE(lock.isEmpty());
    ASSERT_TRUE(lock.startsWith(QString::fromStdString(runtime_.runtimeDir() + "/ketu/")));
    // The temporary closes at the end of the statement and leaves an unlocked file: its mere
    // existence must not count as a running instance.
    QFile(lock).open(QIODevice::WriteOnly);
    QFile(socket).open(QIODevice::WriteOnly);  // not even a socket
    InstanceChannel channel(QStringLiteral("/p"));
    EXPECT_TRUE(channel.isPrimary());
}

TEST_F(InstanceChannelTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
    const QString lock = InstanceChannel::LockPath(QStringLiteral("/p"));
    const std::string target = runtime_.file("elsewhere");
    // The link dangles, so opening the lock through it with creation allowed would make the
    // target; that is what the last check looks for.
    ASSERT_EQ(::symlink(target.c_str(), QFile::encodeName(lock).constData()), 0);
    InstanceChannel channel(QStringLiteral("/p"));
    EXPECT_EQ(channel.role(), InstanceChannel::Role::Unavailable);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(InstanceChannelTest, NoSafeRuntimeFolderMeansNoInstance) {
    // A plain file where the folder should be: nothing can be created beneath it.
    const std::string file = runtime_.write("plain-file", "x");
    ::setenv("XDG_RUNTIME_DIR", file.c_str(), 1);
    EXPECT_TRUE(InstanceChannel::LockPath(QStringLiteral("/p")).isEmpty());
    InstanceChannel channel(QStringLiteral("/p"));
    EXPECT_EQ(channel.role(), InstanceChannel::Role::Unavailable);
    EXPECT_FALSE(channel.sendMessage(QStringLiteral("x"), 100));
}

TEST_F(InstanceChannelTest, SessionFromTheEnvironmentElseTheAuditSession) {
    ::setenv("XDG_SESSION_ID", "c42", 1);
    EXPECT_EQ(InstanceChannel::LoginSession(), QStringLiteral("c42"));
    ::unsetenv("XDG_SESSION_ID");
    QFile audit(QStringLiteral("/proc/self/sessionid"));
    QByteArray expected;
    if (audit.open(QIODevice::ReadOnly)) expected = audit.readAll().trimmed();
    // 4294967295 is -1 as an unsigned 32-bit number, which the kernel shows when no audit session
    // is set; the runtime folder's path then serves as the session.
    if (expected.isEmpty() || expected == "4294967295")
        EXPECT_EQ(InstanceChannel::LoginSession().toStdString(), ketu::os::RuntimeFolder());
    else
        EXPECT_EQ(InstanceChannel::LoginSession(), QString::fromLatin1(expected));
}

TEST(MessageFrames, DecodeTable) {
    const QByteArray one = singleapp::EncodeMessageFrame(QStringLiteral("课堂"));
    // Four bytes of length, then UTF-8, in which each of the two characters takes three bytes.
    ASSERT_EQ(one.size(), 4 + 6);
    struct Case {
        const char* what;
        QByteArray bytes;
        int result;
        QString message;
        int left;
    };
    // Result 1 takes one frame off the buffer, so of 10 + 5 bytes 5 are left. 0 asks for more
    // bytes and -1 refuses the length; both leave the buffer as it was. The too large case is
    // refused on its length alone, with one byte of text there, instead of waiting for the rest.
    const Case cases[] = {
        {"empty", QByteArray(), 0, QString(), 0},
        {"length only", one.left(4), 0, QString(), 4},
        {"part of the text", one.left(7), 0, QString(), 7},
        {"whole frame", one, 1, QStringLiteral("课堂"), 0},
        {"two frames", one + singleapp::EncodeMessageFrame(QStringLiteral("b")), 1,
         QStringLiteral("课堂"), 5},
        {"empty message", QByteArray(4, '\0'), 1, QString(""), 0},
        {"too large", QByteArray::fromHex("7fffffff41"), -1, QString(), 5},
    };
    for (const Case& c : cases) {
        // A copy, because decoding removes the frame from the buffer it is given.
        QByteArray buffer = c.bytes;
        QString message;
        EXPECT_EQ(singleapp::DecodeMessageFrame(buffer, message), c.result) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(buffer.size(), c.left) << c.what;
    }
}

}  // namespace
