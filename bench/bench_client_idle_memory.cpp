// Idle memory: 5 s after the home page loaded, the proportional set size (PSS) of the client
// program and its Chromium processes, against a plain QWebEngineView
// program (minimal_browser) that loaded the same page, both offscreen with the same engine
// switches, in the same run. The processes come from the parent pids in /proc/*/stat, their PSS
// from /proc/<pid>/smaps_rollup. The helper programs it starts (LogPorter, KetuUpdate) are
// shown apart. Every start has fresh folders and its own settings file, and everything it
// started is ended after it. The sides take turns, after one uncounted pair.
//
// PSS shares a library's pages among every process of the machine that maps them, so other
// QtWebEngine programs running at the same time lower both sides by different amounts (and turn
// pages that would be private into shared ones). The tree's resident pages counted once each
// (from the page frames, as root) are what its PSS is when the pair has the machine to itself;
// they are summed up too.
//
// Usage: bench_client_idle_memory [rounds=5] [program=KetuLumaro]

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRound.h"
#include "testsupport/BenchRun.h"

namespace {

constexpr auto kIdle = std::chrono::seconds(5);  // what the figure is: memory 5 s after load

std::map<std::string, std::vector<double>> g_unique;  // MiB per side, the uncounted pair first

double MiB(long kb) {
    return kb / 1024.0;
}

// PSS of the program's tree in MiB, after the idle time.
double IdleMemory(clientbench::ProgramRound& round, double, const char* side) {
    std::this_thread::sleep_for(kIdle);
    const clientbench::ProgramRound::Memory memory = round.ReadMemory();
    std::printf(
        "  %s: %d processes, PSS %.1f MiB, RSS %.1f MiB, private %.1f MiB, pages once %.1f MiB "
        "(PSS/private kB: %s); helper programs: %d, PSS %.1f MiB\n",
        side, memory.processes, MiB(memory.tree.pssKb), MiB(memory.tree.rssKb),
        MiB(memory.tree.privateKb), MiB(memory.uniqueKb), memory.names.c_str(),
        memory.otherProcesses, MiB(memory.others.pssKb));
    g_unique[side].push_back(MiB(memory.uniqueKb));
    return memory.processes > 0 ? MiB(memory.tree.pssKb) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const int code =
        clientbench::RunPairedBench(argc, argv, KETU_CLIENT_PATH, KETU_MINIMAL_BROWSER_PATH,
                                    {"PSS 5 s after load", "MiB", "1.15 or less", IdleMemory});
    if (code != 0) return code;
    std::vector<double> ours(g_unique["ours"].begin() + 1, g_unique["ours"].end());
    std::vector<double> anchor(g_unique["anchor"].begin() + 1, g_unique["anchor"].end());
    const double oursMiB = testsupport::Median(ours), anchorMiB = testsupport::Median(anchor);
    if (oursMiB > 0 && anchorMiB > 0) {
        std::printf(
            "resident pages of the tree, each once, 5 s after load, medians: ours %.1f MiB, "
            "QWebEngineView %.1f MiB, ratio %.3f (what PSS is with the machine to themselves)\n",
            oursMiB, anchorMiB, oursMiB / anchorMiB);
    }
    return 0;
}
