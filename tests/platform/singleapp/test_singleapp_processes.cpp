// Real instances of a program, each its own process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Upper limit handed to each ReadLine and Wait here, so that a hung instance fails its test
// instead of holding up the run.
constexpr auto kDeadline = 30s;

// The tests judge an instance by its first line: "primary " and more text from one that took the
// role, "secondary sent" from one that passed its message on.
class SingleAppProcesses : public ::testing::Test {
protected:
    // Starts an instance and returns its first line.
    std::string Start(ChildProcess& child, const std::string& program = SINGLEAPP_PROBE,
                      const std::string& message = std::string()) {
        std::vector<std::string> argv{program};
        if (!message.empty()) argv.push_back(message);
        // Neither "not started" nor "no line" matches a line the tests expect, so a failed start
        // shows up as readable text in the comparison.
        if (!child.Start(argv)) return "not started";
        std::string line;
        return child.ReadLine(line, kDeadline) ? line : "no line";
    }

    // A line of the primary, skipping nothing.
    static std::string NextLine(ChildProcess& child) {
        std::string line;
        return child.ReadLine(line, kDeadline) ? line : "no line";
    }

    testsupport::RuntimeEnvironment runtime_;  // restores the variables changed in a test
    // Pins the session, so the instances of a test share it whatever the machine's own value is.
    testsupport::ScopedEnv session_{"XDG_SESSION_ID", std::string("test-session")};
};

TEST_F(SingleAppProcesses, SecondInstanceSendsToThePrimaryAndActivatesItsWindow) {
    ChildProcess first;
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // line is left open.
    ASSERT_EQ(Start(first).rfind("primary ", 0), 0u);

    ChildProcess second;
    EXPECT_EQ(Start(second, SINGLEAPP_PROBE, "课堂 open ✓"), "secondary sent");
    EXPECT_EQ(second.Wait(kDeadline), 0);
    EXPECT_EQ(NextLine(first), "message 课堂 open ✓ minimised=0");

    ChildProcess third;
    EXPECT_EQ(Start(third, SINGLEAPP_PROBE, "quit"), "secondary sent");
    // The primary reports "quit" like other messages first and only then ends, with exit code 0.
    EXPECT_EQ(NextLine(first), "message quit minimised=0");
    EXPECT_EQ(first.Wait(kDeadline), 0);
}

TEST_F(SingleAppProcesses, KilledPrimaryDoesNotBlockTheNextStart) {
    ChildProcess first;
    ASSERT_EQ(Start(first).rfind("primary ", 0), 0u);
    first.Kill();
    // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137. The next start
    // proves something only once this process is gone, hence the ASSERT.
    ASSERT_EQ(first.Wait(kDeadline), 128 + SIGKILL);

    // Its lock file and socket file are still there.
    int leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(runtime_.runtimeDir() + "/ketu")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("singleapp.", 0) == 0) ++leftovers;
    }
    // Shows that the next start really meets the leftovers and not an empty folder.
    EXPECT_EQ(leftovers, 2);

    ChildProcess next;
    ASSERT_EQ(Start(next).rfind("primary ", 0), 0u);
    ChildProcess sender;
    // Taking the role is not enough: the new primary must also be reachable although the dead one
    // left its socket file.
    EXPECT_EQ(Start(sender, SINGLEAPP_PROBE, "after the kill"), "secondary sent");
    EXPECT_EQ(NextLine(next), "message after the kill minimised=0");
}

TEST_F(SingleAppProcesses, InstancesAreKeptApartByProgramPathAndSession) {
    testsupport::TempDir copies;
    const std::string copy = copies.file("probe-copy");
    std::filesystem::copy_file(SINGLEAPP_PROBE, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    // The copy finds our shared libraries beside itself, as the original does.
    const std::filesystem::path bin = std::filesystem::path(SINGLEAPP_PROBE).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(bin)) {
        const std::string name = entry.path().filename().string();
        // Looks for ".so" anywhere in the name, so versioned names such as libx.so.1 are linked
        // too.
        if (name.rfind("lib", 0) == 0 && name.find(".so") != std::string::npos)
            std::filesystem::create_symlink(entry.path(), copies.file(name));
    }

    ChildProcess first;
    ASSERT_EQ(Start(first).rfind("primary ", 0), 0u);

    struct Case {
        const char* what;
        std::string program;
        const char* session;
        const char* firstLine;
    };
    // The first instance runs through all cases, and each case is measured against it.
    const Case cases[] = {
        {"same program, same session", SINGLEAPP_PROBE, "test-session", "secondary sent"},
        {"another program path", copy, "test-session", "primary "},
        {"another login session", SINGLEAPP_PROBE, "other-session", "primary "},
    };
    for (const Case& c : cases) {
        ::setenv("XDG_SESSION_ID", c.session, 1);
        ChildProcess other;
        EXPECT_EQ(Start(other, c.program).rfind(c.firstLine, 0), 0u) << c.what;
        // A case that became primary would go on running, so it is ended and reaped before the
        // next one.
        other.Kill();
        other.Wait(kDeadline);
    }
}

TEST_F(SingleAppProcesses, WithoutAUsableRuntimeFolderTheProgramStillStarts) {
    testsupport::TempDir other;
    // No folder can be made below a plain file, so there is no place for the lock and the socket.
    const std::string notAFolder = other.write("plain-file", "x");
    ::setenv("XDG_RUNTIME_DIR", notAFolder.c_str(), 1);
    ChildProcess first, second;
    EXPECT_EQ(Start(first).rfind("primary ", 0), 0u);
    // Without the shared folder the second instance can't find the first, so both run as primary:
    // starting counts for more than being the only one.
    EXPECT_EQ(Start(second).rfind("primary ", 0), 0u);
}

}  // namespace
