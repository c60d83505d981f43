// The process-wide restart request: the browser view sets it before closing every window, the
// program's entry reads it after the event loop has ended.
#pragma once

enum RestartFlag : int {
    kRestartRequested = 1,
    kRestartClearCache = 2,
};

// 0, or kRestartRequested with or without kRestartClearCache.
int GetRestartFlags();
void SetRestartFlags(int flags);
