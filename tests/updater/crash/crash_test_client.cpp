// A crash client for the crash-handler tests: registers with the crash server through the
// crash kit, then either crashes with SIGSEGV or stays connected until SIGTERM.
//
//   crash_test_client crash|stay <dump folder> [name=value ...]
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ketu/os/codepage.h"
#include "ketuupdate/crash/CrashReporter.h"

namespace {

// A plain faulting store, not one that a sanitizer reports and ends on its own.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void CrashNow() {
    volatile int* nowhere = nullptr;
    *nowhere = 42;
    // Not reached: the write above faults.
    _exit(3);
}

int WaitForTerm() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    std::printf("waiting\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&set, &signal);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s crash|stay <dump folder> [name=value ...]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    ketuupdate::CrashInfoMap info;
    for (int i = 3; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (eq == nullptr) continue;
        info[ketu::os::Utf8ToWide(std::string(argv[i], static_cast<std::size_t>(eq - argv[i])))] =
            ketu::os::Utf8ToWide(eq + 1);
    }
    ketuupdate::EnableDebugPrint(true);
    ketuupdate::RegisterCrashHandler(ketu::os::Utf8ToWide(argv[2]), info);
    std::printf("registered %d\n", ketuupdate::IsCrashHandlerOutOfProcess() ? 1 : 0);
    std::fflush(stdout);

    if (mode == "crash") CrashNow();
    if (mode == "stay") return WaitForTerm();
    return 2;
}
