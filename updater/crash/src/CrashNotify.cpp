#include "CrashInternal.h"
#include "ketu/os/message_window.h"
#include "ketuupdate/crash/CrashReporter.h"

namespace ketuupdate {

const char kLogPorterWindowTitle[] = "LogPorter";

void NotifyLogPorter() {
    // No LogPorter running is not an error: nobody needs to hear of the report then.
    const auto window = ketu::os::FindWindow(kLogPorterWindowTitle);
    if (window) ketu::os::PostMessage(*window, kCrashReportedMessage, 0, 0);
}

}  // namespace ketuupdate
