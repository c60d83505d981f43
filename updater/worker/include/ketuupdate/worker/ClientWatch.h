// The run loop's decision on each tick: keep serving, send a heartbeat, or give the client up.
#pragma once

#include <cstdint>

namespace ketuupdate {

// Exit modes of the worker.
enum ExitMode : int {
    kExitNow = 0,       // leave the run loop at the next tick
    kRunning = 1,       // serve the client
    kExitWithWork = 2,  // wait for the client to end, then swap the staged install into place
};

// Timing of the worker. The defaults are the product's; tests shorten them only through the
// environment variable KETU_TEST_UPDATE_TICK_MS (see WorkerTiming::FromEnvironment).
struct WorkerTiming {
    int tick_ms = 1000;        // run loop tick, and the unit of the silence clock ("seconds")
    int exit_poll_ms = 100;    // exit work polls the client this often
    int receive_idle_ms = 20;  // receive thread sleeps this long when the queue is empty

    static constexpr const char* kTestTickVariable = "KETU_TEST_UPDATE_TICK_MS";

    // Reads $KETU_TEST_UPDATE_TICK_MS (10 to 1000; anything else keeps 1000). The silence clock
    // counts in ticks and the exit work polls ten times a tick, so a short tick scales the whole
    // schedule (heartbeats after 8, 13, 18 ... ticks of silence, give-up after 60).
    static WorkerTiming FromEnvironment();
};

class ClientWatch {
public:
    // Silence (in units of the tick) after which heartbeats start being counted, and beyond
    // which the client is given up.
    static constexpr std::int64_t kQuietUnits = 5;
    static constexpr std::int64_t kGiveUpUnits = 60;
    static constexpr int kHeartBeatEvery = 5;

    enum class Action {
        kNothing,     // sleep until the next tick
        kWaitForEnd,  // exit with work: the client still runs; no silence check
        kHeartBeat,   // send a heartbeat, then sleep
        kLeave,       // the client has ended or has been silent too long
    };

    // One tick. silence is the time since the last contact in whole units of the tick.
    Action OnTick(int exitMode, bool clientAlive, std::int64_t silence);

    // The counter value that triggered the last heartbeat (for the log line).
    int last_heartbeat_index() const { return last_index_; }

private:
    int counter_ = 0;
    int last_index_ = 0;
};

}  // namespace ketuupdate
