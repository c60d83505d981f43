// Second process for the support library's tests. Answers on standard output, one line each.
//   mutex-hold NAME     take the named mutex, print 1 or 0, then stay until killed
//   mutex-probe NAME    print the open-mode answer (1: nobody holds it)
//   log-before-setup    log an error without Setup, then print "done"
//   log-setup LEVEL     Setup(LEVEL) with the program's name, log at 0, 1 and 3, print "done"
// The log modes send standard error to standard output.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ketuupdate/DebugLog.h"
#include "ketuupdate/ProcessUtil.h"

using ketuupdate::DebugLog;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "mutex-hold" && argc == 3) {
        std::printf("%d\n", ketuupdate::NamedMutexGuard(argv[2], true) ? 1 : 0);
        std::fflush(stdout);
        for (;;) ::pause();
    }
    if (mode == "mutex-probe" && argc == 3) {
        std::printf("%d\n", ketuupdate::NamedMutexGuard(argv[2], false) ? 1 : 0);
        return 0;
    }
    if (mode == "log-before-setup") {
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        KETU_DEBUG_LOG("Helper::BeforeSetup", DebugLog::kError, "not written");
        std::printf("done\n");
        return 0;
    }
    if (mode == "log-setup" && argc == 3) {
        ::dup2(STDOUT_FILENO, STDERR_FILENO);
        DebugLog::Setup(std::atoi(argv[2]));
        KETU_DEBUG_LOG("Helper::Log", DebugLog::kDetail, "detail %d", 0);
        KETU_DEBUG_LOG("Helper::Log", DebugLog::kNotable, "notable %d", 1);
        KETU_DEBUG_LOG("Helper::Log", DebugLog::kError, "error %d", 3);
        std::fflush(stdout);
        std::printf("done\n");
        return 0;
    }
    return 2;
}
