// Start to home page loaded: the client program against a plain QWebEngineView program
// (minimal_browser) loading the same page, both offscreen with the same engine switches, in
// the same run. Each start is timed from outside: from just before the program is started to the
// arrival of the beacon that the page's script asks for at its load event. Every start has
// fresh runtime, data, cache and config folders and its own settings file, and the program and
// every process it started are ended after it. The sides take turns, after one uncounted pair.
//
// Usage: bench_client_start [rounds=5] [program=KetuLumaro]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ProgramRound.h"
#include "testsupport/BenchRun.h"

namespace {

constexpr auto kLoadWait = std::chrono::seconds(120);

// Seconds to the beacon, or -1 (with the program's log) when it did not come.
double TimeToLoad(const clientbench::SharedSetup& setup, const std::string& program) {
    clientbench::ProgramRound round(setup, {program});
    const double seconds = round.WaitForLoad(kLoadWait);
    if (seconds < 0)
        std::fprintf(stderr, "%s: no load within the deadline\n%s\n", program.c_str(),
                     round.log().c_str());
    return seconds;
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
    testsupport::PairedRounds figures("start to page loaded", "QWebEngineView");
    for (int i = -1; i < rounds; ++i) {
        double ours, anchor;
        if (i % 2 == 0) {
            ours = TimeToLoad(setup, program);
            anchor = TimeToLoad(setup, KETU_MINIMAL_BROWSER_PATH);
        } else {
            anchor = TimeToLoad(setup, KETU_MINIMAL_BROWSER_PATH);
            ours = TimeToLoad(setup, program);
        }
        if (ours < 0 || anchor < 0) return 1;
        if (i >= 0) figures.Add(ours, 0, anchor, 0);  // the first pair is not counted
    }
    figures.PrintRatioSummary("1.2 or less");
    return 0;
}
