// Idle memory: 5 s after the home page loaded, the proportional set size (PSS) of the client
// program and all its descendants (Chromium's processes), against a plain QWebEngineView
// program (minimal_browser) that loaded the same page, both offscreen with the same engine
// switches, in the same run. The processes come from the parent pids in /proc/*/stat, their PSS
// from /proc/<pid>/smaps_rollup. Helpers the program started detached are no descendants: they
// are shown apart. Every start has fresh folders and its own settings file, and everything it
// started is ended after it. The sides take turns, after one uncounted pair.
//
// Usage: bench_client_idle_memory [rounds=5] [program=KetuLumaro]

#include <chrono>
#include <cstdio>
#include <thread>

#include "ProgramRound.h"

namespace {

constexpr auto kIdle = std::chrono::seconds(5);  // what the figure is: memory 5 s after load

double MiB(long kb) {
    return kb / 1024.0;
}

// PSS of the program's tree in MiB, after the idle time.
double IdleMemory(clientbench::ProgramRound& round, double, const char* side) {
    std::this_thread::sleep_for(kIdle);
    const clientbench::ProgramRound::Memory memory = round.ReadMemory();
    std::printf(
        "  %s: %d processes, PSS %.1f MiB, RSS %.1f MiB, private %.1f MiB (PSS kB: %s); "
        "detached helpers: %d, PSS %.1f MiB\n",
        side, memory.processes, MiB(memory.tree.pssKb), MiB(memory.tree.rssKb),
        MiB(memory.tree.privateKb), memory.names.c_str(), memory.otherProcesses,
        MiB(memory.others.pssKb));
    return memory.processes > 0 ? MiB(memory.tree.pssKb) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    return clientbench::RunPairedBench(argc, argv, KETU_CLIENT_PATH, KETU_MINIMAL_BROWSER_PATH,
                                       {"PSS 5 s after load", "MiB", "1.15 or less", IdleMemory});
}
