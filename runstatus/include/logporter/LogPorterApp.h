// The program: folders and log, then a hidden message window titled "LogPorter" that handles
// the client's messages in arrival order until it is closed.
#pragma once

#include "ketu/os/message_window.h"

namespace logporter {

constexpr char kWindowTitle[] = "LogPorter";
// The client started (nothing in this system sends it) / crashed and its report was uploaded.
constexpr ketu::os::UINT kAppStartMessage = ketu::os::WM_USER + 11;  // 1035
constexpr ketu::os::UINT kAppCrashMessage = ketu::os::WM_USER + 12;  // 1036

// Runs LogPorter to its end; the exit code (0 once closed, 1 when the window can't be made or
// its messages can't be read). SIGTERM, SIGINT and SIGHUP close it like WM_CLOSE does.
int RunLogPorter();

}  // namespace logporter
