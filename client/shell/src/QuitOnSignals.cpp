/*
 * Turns termination signals into an orderly end of the Qt event loop. The signal handler just
 * stores the number and writes a byte to one end of a socket pair; a notifier on the other end
 * wakes the event loop, where OnSignal can log and quit with ordinary Qt calls. The descriptors
 * and the last signal are globals because a signal handler gets no object pointer, so a single
 * instance may exist at a time.
 */
#include "shell/QuitOnSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace shell {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_fds[2] = {-1, -1};
std::atomic<int> g_last{0};

// Runs in signal context, so it keeps to async-signal-safe work. errno is restored because write()
// may change it under the interrupted code.
void Handler(int signo) {
    const int saved = errno;
    g_last = signo;
    const char byte = static_cast<char>(signo);
    (void)!write(g_fds[1], &byte, 1);
    errno = saved;
}

}  // namespace

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_fds) != 0) {
        qWarning() << "QuitOnSignals: no socket pair; signals keep their default action";
        g_fds[0] = g_fds[1] = -1;
        return;
    }
    notifier_ = new QSocketNotifier(g_fds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::OnSignal);
    struct sigaction action {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed last: from here on a signal finds both the socket pair and the notifier ready.
    for (int signo : kSignals) sigaction(signo, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
    if (g_fds[0] < 0) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // The default actions return before the descriptors close, so a later signal does not write to
    // a closed one.
    for (int signo : kSignals) sigaction(signo, &action, nullptr);
    delete notifier_;
    close(g_fds[0]);
    close(g_fds[1]);
    g_fds[0] = g_fds[1] = -1;
}

int QuitOnSignals::LastSignal() {
    return g_last;
}

void QuitOnSignals::OnSignal() {
    char bytes[16];
    // Empties the nonblocking socket until read() has nothing left; bytes left behind would fire
    // the notifier again.
    while (read(g_fds[0], bytes, sizeof bytes) > 0) {
    }
    qInfo() << "signal" << g_last.load() << ", quitting";
    QCoreApplication::exit(0);
}

}  // namespace shell
