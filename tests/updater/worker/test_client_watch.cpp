/*
 * Feeds ClientWatch a series of ticks by hand and checks the action it returns, so no clock, queue
 * or process is involved. OnTick takes the exit mode, whether the client is alive and its silence
 * in ticks. The watch carries state between calls, so the silence tests keep one watch throughout.
 * The last test sets environment variables and reads WorkerTiming back from them, then restores
 * what it changed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "ketuupdate/worker/ClientWatch.h"
#include "testsupport/TempDir.h"

using ketuupdate::ClientWatch;
using ketuupdate::WorkerTiming;
using Action = ketuupdate::ClientWatch::Action;

namespace {

// Ticks of a silent client: contact at tick 0 only. The ticks at which heartbeats go out, and
// the tick at which the client is given up.
void RunSilence(std::vector<int>* heartbeats, int* leftAt) {
    ClientWatch watch;
    // The bound of 200 ends the run even if the watch does not give up; leftAt then keeps the
    // caller's -1 and the test fails.
    for (int tick = 0; tick < 200; ++tick) {
        const Action action = watch.OnTick(ketuupdate::kRunning, true, tick);
        if (action == Action::kHeartBeat) {
            heartbeats->push_back(tick);
            EXPECT_EQ(5, watch.last_heartbeat_index());
        }
        if (action == Action::kLeave) {
            *leftAt = tick;
            return;
        }
    }
}

}  // namespace

TEST(ClientWatch, SilentClientGetsHeartbeatsFromEightTicksAndIsGivenUpAfterSixty) {
    std::vector<int> heartbeats;
    int leftAt = -1;
    RunSilence(&heartbeats, &leftAt);
    // Beats start at 8 and follow every 5 ticks. The next after 58 would be 63, which lies past
    // the give-up at 61.
    const std::vector<int> expected = {8, 13, 18, 23, 28, 33, 38, 43, 48, 53, 58};
    EXPECT_EQ(expected, heartbeats);
    EXPECT_EQ(61, leftAt);
}

TEST(ClientWatch, ContactWithinFiveTicksSendsNoHeartbeat) {
    ClientWatch watch;
    // The client talks every 4 ticks: silence goes 0,1,2,3,4,0,1,...
    for (int tick = 0; tick < 100; ++tick) {
        EXPECT_EQ(Action::kNothing, watch.OnTick(ketuupdate::kRunning, true, tick % 5)) << tick;
    }
    // Then it falls silent: the first heartbeat is four ticks after the last quiet-enough one.
    std::vector<int> sent;
    for (int silence = 0; silence < 20; ++silence) {
        // Silence restarts at 0 on the same watch, and the first beat still comes at 8, so the
        // talking phase has not shifted the schedule.
        if (watch.OnTick(ketuupdate::kRunning, true, silence) == Action::kHeartBeat) {
            sent.push_back(silence);
        }
    }
    EXPECT_EQ((std::vector<int>{8, 13, 18}), sent);
}

TEST(ClientWatch, ClientThatEndsOrWaitsForItsEnd) {
    struct Case {
        int exitMode;
        bool alive;
        long long silence;
        Action expected;
    };
    // The rows with 60 and 61 pin the give-up boundary. Under kExitWithWork silence does not
    // count, so 1000 still waits, while a dead client means leaving in both modes.
    const Case cases[] = {
        {ketuupdate::kRunning, false, 0, Action::kLeave},
        {ketuupdate::kRunning, true, 60, Action::kNothing},
        {ketuupdate::kRunning, true, 61, Action::kLeave},
        {ketuupdate::kExitWithWork, true, 1000, Action::kWaitForEnd},
        {ketuupdate::kExitWithWork, false, 0, Action::kLeave},
    };
    for (const Case& c : cases) {
        ClientWatch watch;
        EXPECT_EQ(c.expected, watch.OnTick(c.exitMode, c.alive, c.silence))
            << c.exitMode << " " << c.alive << " " << c.silence;
    }
}

TEST(WorkerTiming, OnlyTheTestVariableShortensTheTick) {
    testsupport::TempDir dir;
    const char* oldTick = std::getenv(WorkerTiming::kTestTickVariable);
    // Copied at once, because the setenv and unsetenv calls below may invalidate the storage
    // getenv points to.
    const std::string savedTick = oldTick ? oldTick : "";
    const char* oldSettings = std::getenv("KETU_SETTINGS_FILE");
    const std::string savedSettings = oldSettings ? oldSettings : "";
    struct Case {
        const char* value;  // nullptr: unset
        int tick;
        int exitPoll;
    };
    // The exit poll is a tenth of the tick, as 50 gives 5. A value of 9, one below the accepted
    // 10, falls back to 1000 and 100, and "50ms" is not read as 50.
    const Case cases[] = {
        {"50", 50, 5},      {"10", 10, 1},       {"5000", 1000, 100}, {"9", 1000, 100},
        {"abc", 1000, 100}, {"50ms", 1000, 100}, {"", 1000, 100},     {nullptr, 1000, 100},
    };
    for (const Case& c : cases) {
        if (c.value != nullptr) {
            setenv(WorkerTiming::kTestTickVariable, c.value, 1);
        } else {
            unsetenv(WorkerTiming::kTestTickVariable);
        }
        const WorkerTiming timing = WorkerTiming::FromEnvironment();
        EXPECT_EQ(c.tick, timing.tick_ms) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(c.exitPoll, timing.exit_poll_ms) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(20, timing.receive_idle_ms);
    }
    // The product's settings file cannot shorten it.
    unsetenv(WorkerTiming::kTestTickVariable);
    setenv("KETU_SETTINGS_FILE", dir.write("ketu.ini", "update.tick_ms=10\n").c_str(), 1);
    EXPECT_EQ(1000, WorkerTiming::FromEnvironment().tick_ms);
    EXPECT_EQ(100, WorkerTiming::FromEnvironment().exit_poll_ms);
    if (oldSettings) {
        setenv("KETU_SETTINGS_FILE", savedSettings.c_str(), 1);
    } else {
        unsetenv("KETU_SETTINGS_FILE");
    }
    // No else branch is needed: the variable was already unset before the settings file check.
    if (oldTick) {
        setenv(WorkerTiming::kTestTickVariable, savedTick.c_str(), 1);
    }
}
