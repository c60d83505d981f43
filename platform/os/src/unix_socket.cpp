/*
 * Builds Unix socket addresses, connects to them, and turns relative time-outs into monotonic
 * deadlines that poll loops can share.
 */
#include "unix_socket.h"

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ketu::os::internal {

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // A path as long as sun_path would leave no room for the terminator, which the memset above
    // provides.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

long long NowMs() {
    timespec ts;
    // The monotonic clock does not jump when the system time is set.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

long long DeadlineAfter(DWORD timeoutMs) {
    return timeoutMs == INFINITE ? -1 : NowMs() + timeoutMs;
}

int RemainingMs(long long deadline) {
    if (deadline < 0) return -1;
    const long long left = deadline - NowMs();
    // poll takes an int, so longer waits are capped and the caller's loop must check again.
    return left <= 0 ? 0 : static_cast<int>(left > 0x7fffffff ? 0x7fffffff : left);
}

int ConnectUnixSocket(const std::string& path, int type) {
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, type, 0);
    if (fd < 0) return -1;
    for (;;) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
        if (errno == EINTR) continue;
        // close may change errno, and callers decide by it, for instance between EAGAIN and
        // ECONNREFUSED.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
}

}  // namespace ketu::os::internal
