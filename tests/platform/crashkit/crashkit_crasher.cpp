// A client process for the crash kit's tests: registers an exception handler with the server
// on a pipe, reports on standard output, then crashes (or exits) the way it is told.
//   crashkit_crasher PIPE DUMP_FOLDER MODE [name=value ...]
// Lines written: "ready <out-of-process 0|1> <pid>", from the minidump callback
// "minidump <id or -> <succeeded 0|1>", in fork mode "child <pid>".
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ketu/crashkit/ExceptionHandler.h"
#include "ketu/os/named_pipe.h"
#include "testsupport/Wait.h"

namespace {

using ketu::crashkit::CustomInfoEntry;
using ketu::crashkit::ExceptionHandler;

int* volatile g_null = nullptr;
volatile int g_zero = 0;

void WriteText(const char* text) {
    ssize_t ignored = write(STDOUT_FILENO, text, strlen(text));
    (void)ignored;
}

bool RefuseDump(void*) {
    return false;
}

// The handler that was there before ours: it gets what ours does not handle.
void PreviousHandler(int) {
    WriteText("previous handler\n");
    _exit(42);
}

bool OnMinidump(const char*, const char* dumpId, void*, bool succeeded) {
    // Async-signal-safe: no stdio here.
    WriteText("minidump ");
    WriteText(dumpId[0] ? dumpId : "-");
    WriteText(succeeded ? " 1\n" : " 0\n");
    return true;
}

// Real faults, not sanitizer reports: the test checks the signal the hardware raises.
__attribute__((no_sanitize("address", "undefined"))) void CrashBySegv() {
    *g_null = 1;
}
__attribute__((no_sanitize("address", "undefined"))) void CrashByFpe() {
    g_zero = 10 / g_zero;
}

void* SleepForever(void*) {
    for (;;) pause();
    return nullptr;
}

void* CrashOnThread(void*) {
    char line[64];
    snprintf(line, sizeof(line), "crashing-thread %ld\n", static_cast<long>(syscall(SYS_gettid)));
    WriteText(line);
    CrashBySegv();
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s PIPE DUMP_FOLDER MODE [name=value ...]\n", argv[0]);
        return 2;
    }
    const std::string pipe = argv[1], folder = argv[2], mode = argv[3];
    std::vector<CustomInfoEntry> info;
    for (int i = 4; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (eq)
            info.emplace_back(std::string(argv[i], static_cast<std::size_t>(eq - argv[i])),
                              std::string(eq + 1));
    }
    // A crash test must not leave core files behind.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    // What was installed before us gets the crashes we pass on: the default action, or in
    // "filtered-chained" a handler of the program (never a sanitizer's, so that the outcome
    // is the same in every build).
    const bool filtered = mode == "filtered" || mode == "filtered-chained";
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::signal(signal, mode == "filtered-chained" ? PreviousHandler : SIG_DFL);

    ExceptionHandler handler(folder, filtered ? RefuseDump : nullptr, OnMinidump, nullptr,
                             ExceptionHandler::kHandlerAll, ExceptionHandler::MinidumpType::Normal,
                             pipe, info);
    char line[64];
    snprintf(line, sizeof(line), "ready %d %d\n", handler.IsOutOfProcess() ? 1 : 0,
             static_cast<int>(getpid()));
    WriteText(line);

    if (mode == "late-segv") {
        // Installed before the server came up: the crash itself must find the server.
        testsupport::WaitUntil([&] { return ketu::os::IsNamedPipeServed(pipe); },
                               std::chrono::seconds(10), std::chrono::milliseconds(10));
        CrashBySegv();
    }
    if (mode == "segv" || filtered) CrashBySegv();
    if (mode == "abort") abort();
    if (mode == "fpe") CrashByFpe();
    if (mode == "thread-segv") {
        pthread_t threads[3];
        for (pthread_t& t : threads) pthread_create(&t, nullptr, SleepForever, nullptr);
        pthread_t crasher;
        pthread_create(&crasher, nullptr, CrashOnThread, nullptr);
        pthread_join(crasher, nullptr);
    }
    if (mode == "fork-segv") {
        const pid_t child = fork();
        if (child == 0) {
            snprintf(line, sizeof(line), "child %d\n", static_cast<int>(getpid()));
            WriteText(line);
            CrashBySegv();
            _exit(3);
        }
        int status = 0;
        waitpid(child, &status, 0);
        snprintf(line, sizeof(line), "child-status %d\n",
                 WIFSIGNALED(status) ? WTERMSIG(status) : -1);
        WriteText(line);
        return 0;
    }
    if (mode == "upload") return handler.RequestUpload(42) ? 0 : 1;
    if (mode == "exit") return 0;
    return 4;  // the crash did not end the process
}
