#include "logporter/LogPorterApp.h"

#include <glog/logging.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "logporter/AppLog.h"
#include "logporter/Folders.h"
#include "logporter/LogPorterMgr.h"

namespace logporter {

namespace {

using ketu::os::WindowMessage;

// Handles one message; false when it closes the window.
bool Dispatch(const WindowMessage& message) {
    switch (message.message) {
        case kAppStartMessage:
            LogPorterMgr::Instance().OnAppStart(2);
            return true;
        case kAppCrashMessage:
            LogPorterMgr::Instance().OnAppCrash(2);
            return true;
        case ketu::os::WM_CLOSE:
            return false;
        default:
            return true;  // nothing else has a meaning here
    }
}

// The session's end (SIGTERM, SIGHUP) or Ctrl+C arrive as a descriptor the loop polls, so that
// they close the window like WM_CLOSE and the queued records still get staged.
int OpenCloseSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return -1;
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace

int RunLogPorter() {
    EnsureFolder(ClientFolder());
    EnsureFolder(LogFolder());
    AppLog::Instance().Init();

    const int signalFd = OpenCloseSignals();
    ketu::os::MessageWindow window;
    if (!window.Create(kWindowTitle)) {
        LOG(ERROR) << "LogPorter: the message window could not be made";
        if (signalFd >= 0) ::close(signalFd);
        return 1;
    }
    LogPorterMgr::Instance().OnAppStart(0);

    int exitCode = 0;
    for (;;) {
        pollfd fds[2] = {{window.fd(), POLLIN, 0}, {signalFd, POLLIN, 0}};
        const int ready = ::poll(fds, signalFd >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            LOG(ERROR) << "LogPorter: waiting for messages failed, errno " << errno;
            exitCode = 1;
            break;
        }
        if (fds[0].revents & POLLIN) {
            WindowMessage message;
            // Nothing when the datagram was dropped (another user's, malformed).
            if (window.GetMessage(message, 0) && !Dispatch(message)) break;
            continue;
        }
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            LOG(ERROR) << "LogPorter: the message window failed";
            exitCode = 1;
            break;
        }
        if (signalFd >= 0 && (fds[1].revents & POLLIN)) {
            signalfd_siginfo info{};
            const ssize_t n = ::read(signalFd, &info, sizeof(info));
            LOG(INFO) << "LogPorter: closing on signal "
                      << (n == sizeof(info) ? info.ssi_signo : 0);
            // What came before the signal is still handled, in order.
            WindowMessage message;
            while (window.GetMessage(message, 0) && Dispatch(message)) {
            }
            break;
        }
    }
    window.Destroy();
    if (signalFd >= 0) ::close(signalFd);
    return exitCode;
}

}  // namespace logporter
