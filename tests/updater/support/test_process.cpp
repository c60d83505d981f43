/*
 * Checks named locks that work across processes, and the query whether a process is alive. Names
 * map to lock files in a runtime folder that is new for each lock test. The tests take names in
 * this process and compare with helper processes, which either hold a name until they are killed
 * or probe it and exit. The alive tests follow a child from running through zombie to reaped.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ketu/os/special_folders.h"
#include "ketuupdate/ProcessUtil.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/Wait.h"

using namespace ketuupdate;

namespace {

// Named objects go into a fresh runtime folder for each test.
class NamedMutexTest : public ::testing::Test {
protected:
    // Confirms that the runtime folder is the fixture's own before a test creates lock files in
    // it.
    void SetUp() override { ASSERT_EQ(ketu::os::RuntimeFolder(), runtime_.runtimeDir() + "/ketu"); }

    // Starts the helper holding a name; returns its answer (1 taken, 0 refused).
    std::string Hold(testsupport::ChildProcess& child, const std::string& name) {
        // The caller owns the child because the name is held only as long as the helper lives.
        EXPECT_TRUE(child.Start({KETU_SUPPORT_HELPER, "mutex-hold", name}));
        std::string line;
        EXPECT_TRUE(child.ReadLine(line, std::chrono::seconds(10)));
        return line;
    }
    // Waits for the helper to exit before returning, so a name it may have taken is free again.
    // The answer "0" means that someone else holds the name.
    std::string Probe(const std::string& name) {
        testsupport::ChildProcess child;
        EXPECT_TRUE(child.Start({KETU_SUPPORT_HELPER, "mutex-probe", name}));
        std::string line;
        EXPECT_TRUE(child.ReadLine(line, std::chrono::seconds(10)));
        EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 0);
        return line;
    }

    testsupport::RuntimeEnvironment runtime_;
};

}  // namespace

TEST_F(NamedMutexTest, CreateTwiceInOneProcess) {
    // With false the call only tests the name, so the next line can still take it. With true the
    // name stays taken after the statement ends, which is why the two calls after that fail.
    EXPECT_TRUE(NamedMutexGuard("Orbelle.update.one", false));
    EXPECT_TRUE(NamedMutexGuard("Orbelle.update.one", true));
    EXPECT_FALSE(NamedMutexGuard("Orbelle.update.one", true));
    EXPECT_FALSE(NamedMutexGuard("Orbelle.update.one", false));
    EXPECT_EQ(Probe("Orbelle.update.one"), "0");  // another process sees it too
}

TEST_F(NamedMutexTest, HeldByAnotherProcessUntilItDies) {
    const std::string name = "KetuLumaro.{AA070E2B-0AF0-4602-86CD-62BD80DDFEC3}.1234";
    testsupport::ChildProcess holder;
    ASSERT_EQ(Hold(holder, name), "1");
    EXPECT_FALSE(NamedMutexGuard(name, false));
    EXPECT_FALSE(NamedMutexGuard(name, true));
    EXPECT_EQ(Probe(name), "0");

    holder.Kill();
    // 128 + 9 stands for death by signal 9, SIGKILL. The wait must come before the checks below,
    // as the name is freed only when the holder is gone.
    EXPECT_EQ(holder.Wait(std::chrono::seconds(10)), 128 + 9);
    // The lock file stays behind, but nobody holds it any more.
    EXPECT_TRUE(testsupport::FileExists(NamedMutexPath(name)));
    EXPECT_TRUE(NamedMutexGuard(name, false));
    EXPECT_TRUE(NamedMutexGuard(name, true));

    testsupport::ChildProcess second;
    // This process took the name just above, so the helper is refused.
    EXPECT_EQ(Hold(second, name), "0");
}

TEST_F(NamedMutexTest, NamesStayInsideTheRuntimeFolder) {
    const std::string folder = ketu::os::RuntimeFolder();
    const std::vector<std::string> names = {
        "../../etc/passwd",   "..", ".", "a/b", "/abs", "x\\y", "\xE4\xB8\xAD",
        std::string(600, 'n')};
    for (const std::string& name : names) {
        const std::string path = NamedMutexPath(name);
        ASSERT_FALSE(path.empty()) << name;
        EXPECT_EQ(path.substr(0, folder.size() + 1), folder + "/") << name;
        // The search starts behind the folder's slash, so finding none means that the whole name
        // became a single path component.
        EXPECT_EQ(path.find('/', folder.size() + 1), std::string::npos) << path;
        // The difference includes the slash, so the file name has at most 253 bytes, even for the
        // 600-character name.
        EXPECT_LT(path.size() - folder.size(), 255u) << name;
        EXPECT_TRUE(NamedMutexGuard(name, true)) << name;
        EXPECT_TRUE(testsupport::FileExists(path)) << path;
    }
    // Different names never share a file.
    EXPECT_NE(NamedMutexPath("a/b"), NamedMutexPath("a%2Fb"));
    // Both names are too long to be used whole and share their first 600 characters, so simply
    // cutting them would give one file.
    EXPECT_NE(NamedMutexPath(std::string(600, 'n')), NamedMutexPath(std::string(601, 'n')));
    EXPECT_FALSE(NamedMutexGuard("", true));
}

TEST(IsProcessAliveTest, OwnAndInvalidIds) {
    EXPECT_TRUE(IsProcessAlive(::getpid()));
    // kill() gives 0 and negative ids a meaning of their own, addressing groups of processes, so
    // they must not count as alive. 1 << 40 doesn't fit a 32-bit pid and would become 0 if it were
    // cut.
    for (std::int64_t pid : {0LL, -1LL, -100LL, 1LL << 40})
        EXPECT_FALSE(IsProcessAlive(pid)) << pid;
}

TEST(IsProcessAliveTest, RunningZombieAndReapedChild) {
    testsupport::ChildProcess child;
    ASSERT_TRUE(child.Start({"sleep", "60"}));
    const pid_t pid = child.pid();
    EXPECT_TRUE(IsProcessAlive(pid));

    child.Kill();
    // Not reaped yet: wait until the kernel shows it as a zombie.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            const std::string text =
                testsupport::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
            // The state letter follows the program name in parentheses, as in "123 (sleep) Z". The
            // name may itself contain ')', so the last one is used.
            const auto close = text.rfind(')');
            // The length check covers an empty or short read, which then counts as not yet a
            // zombie.
            return close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z';
        },
        std::chrono::seconds(10)));
    // A zombie still owns its pid, so the mere existence of the id isn't enough to call it alive.
    EXPECT_FALSE(IsProcessAlive(pid));
    child.Wait(std::chrono::seconds(10));
    EXPECT_FALSE(IsProcessAlive(pid));
}
