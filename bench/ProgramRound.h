// One start of a browser program for the client benchmarks, measured from outside the same way
// whatever the program is: started in folders of its own (runtime, data, cache and config
// folders and a settings file whose "url" is the benchmark page), "loaded" when the page's
// script asks the local server for the beacon at its load event, and ended afterwards together
// with every process it started, Chromium's and detached helpers alike.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/ProcessTree.h"

namespace clientbench {

// What every round shares: the page on a local server (a small document whose script asks for
// the beacon at the load event) and the environment both programs start in: the offscreen
// platform, software rendering and the same engine switches (what the browser library sets
// there itself).
class SharedSetup {
public:
    SharedSetup();
    // Starts the server and makes this process the reaper of what the programs leave behind
    // (a helper started detached is reparented to us, so that a round can end it).
    bool Serve();

    std::string url() const;
    testsupport::LocalHttpServer& server() const { return *server_; }

private:
    std::unique_ptr<testsupport::LocalHttpServer> server_;
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> environment_;
};

class ProgramRound {
public:
    // Starts argv (no arguments for the page: it reads the settings file) with extraSettings
    // added to the settings file.
    ProgramRound(const SharedSetup& page, const std::vector<std::string>& argv,
                 const std::string& extraSettings = "");
    // Ends the program with SIGTERM (SIGKILL when late), then whatever it started.
    ~ProgramRound();
    ProgramRound(const ProgramRound&) = delete;
    ProgramRound& operator=(const ProgramRound&) = delete;

    bool started() const { return started_; }
    pid_t pid() const { return program_.pid(); }

    // Waits for the beacon: seconds from just before the program was started to its arrival,
    // or -1 when it did not come in time or the program ended first.
    double WaitForLoad(std::chrono::milliseconds timeout);

    // The program's standard error so far.
    std::string log() const;

    // Memory of the program and its browser's processes (QtWebEngineProcess), summed, with
    // their count; and that of the other processes the round started (helper programs such as
    // LogPorter and KetuUpdate, detached or not).
    struct Memory {
        testsupport::ProcessMemory tree;
        int processes = 0;
        testsupport::ProcessMemory others;
        int otherProcesses = 0;
        std::string names;   // "name PSS/private" in kB of each process of the tree
        long uniqueKb = -1;  // the tree's resident pages, each counted once (-1: unknown)
    };
    Memory ReadMemory() const;

private:
    // The processes started since this round began, the program's tree or not.
    std::vector<pid_t> NewProcesses() const;

    const SharedSetup& setup_;
    testsupport::RuntimeEnvironment folders_;
    std::unique_ptr<testsupport::ScopedEnv> settings_, cache_, config_;
    std::vector<pid_t> before_;
    testsupport::ChildProcess program_;
    std::chrono::steady_clock::time_point start_;
    bool started_ = false;
};

// The main of a client benchmark, "NAME [rounds=5] [program=defaultProgram]": rounds of the
// program and the anchor (minimal_browser) taking turns, after one uncounted pair; figure gets
// each started program once its page has loaded (seconds since the start) and gives what the
// benchmark measures, or a negative value when it failed. Prints every pair and the medians
// with the ratio ours / anchor against target; exits 1 when a side failed, 2 without a server.
struct PairedBench {
    const char* label;   // "start to page loaded"
    const char* unit;    // "s"
    const char* target;  // "1.2 or less"
    std::function<double(ProgramRound& round, double loadSeconds, const char* side)> figure;
};
int RunPairedBench(int argc, char** argv, const std::string& defaultProgram,
                   const std::string& anchorProgram, const PairedBench& bench);

}  // namespace clientbench
