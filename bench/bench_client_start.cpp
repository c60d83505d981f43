// Start to home page loaded: the client program against a plain QWebEngineView program
// (minimal_browser) loading the same page, both offscreen with the same engine switches, in
// the same run. Each start is timed from outside: from just before the program is started to the
// arrival of the beacon that the page's script asks for at its load event. Every start has
// fresh runtime, data, cache and config folders and its own settings file, and the program and
// every process it started are ended after it. The sides take turns, after one uncounted pair.
//
// Usage: bench_client_start [rounds=5] [program=KetuLumaro]

#include "ProgramRound.h"

int main(int argc, char** argv) {
    clientbench::PairedBench bench{
        "start to page loaded", "s", "1.2 or less",
        [](clientbench::ProgramRound&, double load, const char*) { return load; }};
    return clientbench::RunPairedBench(argc, argv, KETU_CLIENT_PATH, KETU_MINIMAL_BROWSER_PATH,
                                       bench);
}
