/*
 * Keeps one process-wide int, zero until set, shared atomically between threads.
 */
#include "view/RestartFlags.h"

#include <atomic>

namespace {
std::atomic<int> g_restartFlags{0};
}

int GetRestartFlags() {
    return g_restartFlags.load();
}

void SetRestartFlags(int flags) {
    g_restartFlags.store(flags);
}
