// Idle memory: 5 s after the home page loaded, the proportional set size (PSS) of the client
// program and all its descendants (Chromium's processes), against a plain QWebEngineView
// program (minimal_browser) that loaded the same page, both offscreen with the same engine
// switches, in the same run. The processes come from the parent pids in /proc/*/stat, their PSS
// from /proc/<pid>/smaps_rollup. Helpers the program started detached are no descendants: they
// are shown apart. Every start has fresh folders and its own settings file, and everything it
// started is ended after it. The sides take turns, after one uncounted pair.
//
// Usage: bench_client_idle_memory [rounds=5] [program=KetuLumaro]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ProgramRound.h"
#include "testsupport/BenchRun.h"

namespace {

constexpr auto kLoadWait = std::chrono::seconds(120);
constexpr auto kIdle = std::chrono::seconds(5);  // what the figure is: memory 5 s after load

double MiB(long kb) {
    return kb / 1024.0;
}

// PSS of the program's tree in MiB 5 s after the load, or -1.
double IdleMemory(const clientbench::SharedSetup& setup, const std::string& program,
                  const char* side) {
    clientbench::ProgramRound round(setup, {program});
    if (round.WaitForLoad(kLoadWait) < 0) {
        std::fprintf(stderr, "%s: no load within the deadline\n%s\n", program.c_str(),
                     round.log().c_str());
        return -1;
    }
    std::this_thread::sleep_for(kIdle);
    const clientbench::ProgramRound::Memory memory = round.ReadMemory();
    std::printf(
        "  %s: %d processes, PSS %.1f MiB, RSS %.1f MiB, private %.1f MiB (%s); detached "
        "helpers: %d, PSS %.1f MiB\n",
        side, memory.processes, MiB(memory.tree.pssKb), MiB(memory.tree.rssKb),
        MiB(memory.tree.privateKb), memory.names.c_str(), memory.otherProcesses,
        MiB(memory.others.pssKb));
    return memory.processes > 0 ? MiB(memory.tree.pssKb) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string program = argc > 2 ? argv[2] : KETU_CLIENT_PATH;
    clientbench::SharedSetup setup;
    if (!setup.Serve()) {
        std::fprintf(stderr, "local server did not start\n");
        return 2;
    }
    std::printf("ours: %s\nanchor: %s\n", program.c_str(), KETU_MINIMAL_BROWSER_PATH);
    testsupport::PairedRounds figures("PSS 5 s after load", "QWebEngineView", "MiB");
    for (int i = -1; i < rounds; ++i) {
        double ours, anchor;
        if (i % 2 == 0) {
            ours = IdleMemory(setup, program, "ours");
            anchor = IdleMemory(setup, KETU_MINIMAL_BROWSER_PATH, "anchor");
        } else {
            anchor = IdleMemory(setup, KETU_MINIMAL_BROWSER_PATH, "anchor");
            ours = IdleMemory(setup, program, "ours");
        }
        if (ours < 0 || anchor < 0) return 1;
        if (i >= 0) figures.Add(ours, 0, anchor, 0);  // the first pair is not counted
    }
    figures.PrintRatioSummary("1.15 or less");
    return 0;
}
