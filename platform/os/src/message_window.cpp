#include "ketu/os/message_window.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "ketu/os/object_names.h"
#include "ketu/os/process.h"
#include "ketu/os/special_folders.h"
#include "unix_socket.h"

namespace ketu::os {

namespace {

using internal::DeadlineAfter;
using internal::FillAddress;
using internal::RemainingMs;

constexpr char kPrefix[] = "win.";

// The datagram of one message. Both ends are built from this file, so native byte order.
struct WireMessage {
    std::uint32_t message;
    std::uint32_t reserved;
    std::uint64_t wParam;
    std::int64_t lParam;
};
static_assert(sizeof(WireMessage) == 24, "a message is one fixed 24-byte record");

// Hex keeps every title inside one file name: no "/", no "..", no NUL.
std::string EncodeTitle(const std::string& title) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(title.size() * 2);
    for (unsigned char c : title) {
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
    return out;
}

// "win.<encoded title>." with the folder in front; the owner pid follows it.
std::string PathStem(const std::string& folder, const std::string& title, bool hashed) {
    return folder + "/" + kPrefix + (hashed ? HashObjectName(title) : EncodeTitle(title)) + ".";
}

// Connects a fresh datagram socket to path; -1 with errno on failure.
int ConnectDatagram(const std::string& path) {
    return internal::ConnectUnixSocket(path, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK);
}

// A socket file of this user in the runtime folder.
bool IsOurSocket(const std::string& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

// Removes path when it is still the file that was looked at.
void RemoveIfSame(const std::string& path, const struct stat& seen) {
    struct stat now;
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == seen.st_dev && now.st_ino == seen.st_ino)
        ::unlink(path.c_str());
}

// Checks a window file; removes it when its owner is gone or nobody answers on it.
bool IsLiveWindow(const std::string& path, pid_t pid) {
    struct stat st;
    if (!IsOurSocket(path, st)) return false;
    if (!IsProcessAlive(pid)) {
        RemoveIfSame(path, st);
        return false;
    }
    const int fd = ConnectDatagram(path);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // Refused: the file outlived its socket (the owner closed it, or the pid was reused).
    if (errno == ECONNREFUSED) RemoveIfSame(path, st);
    return false;
}

bool ParsePid(const std::string& text, pid_t& pid) {
    if (text.empty() || text.size() > 10) return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value <= 0 || value > 0x7fffffff) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// A handle must name a window file directly in the runtime folder; anything else is refused.
bool IsWindowPath(const std::string& path) {
    const std::string folder = RuntimeFolder();
    if (folder.empty()) return false;
    const std::string stem = folder + "/" + kPrefix;
    if (path.compare(0, stem.size(), stem) != 0) return false;
    return path.find('/', stem.size()) == std::string::npos;
}

}  // namespace

std::string MessageWindowPath(const std::string& title, pid_t ownerPid) {
    if (title.empty() || ownerPid <= 0) return std::string();
    const std::string folder = RuntimeFolder();
    if (folder.empty()) return std::string();
    const std::string pid = std::to_string(ownerPid);
    std::string path = PathStem(folder, title, false) + pid;
    if (path.size() >= sizeof(sockaddr_un::sun_path)) path = PathStem(folder, title, true) + pid;
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::string();
    return path;
}

std::optional<WindowHandle> FindWindow(const std::string& title) {
    // Whether a long title is hashed depends on the length of the owner's pid, so both forms
    // are looked for.
    if (title.empty()) return std::nullopt;
    const std::string folder = RuntimeFolder();
    if (folder.empty()) return std::nullopt;
    const std::string stems[2] = {PathStem(folder, title, false), PathStem(folder, title, true)};

    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::optional<WindowHandle> found;
    while (!found) {
        const dirent* entry = ::readdir(dir);
        if (!entry) break;
        const std::string path = folder + "/" + entry->d_name;
        for (const std::string& stem : stems) {
            pid_t pid = 0;
            if (path.compare(0, stem.size(), stem) != 0 || !ParsePid(path.substr(stem.size()), pid))
                continue;
            // Only the form MessageWindowPath gives this pid counts.
            if (MessageWindowPath(title, pid) != path) continue;
            if (IsLiveWindow(path, pid)) found = WindowHandle{path, pid};
            break;
        }
    }
    ::closedir(dir);
    return found;
}

bool PostMessage(const WindowHandle& window, UINT message, WPARAM wParam, LPARAM lParam,
                 DWORD waitMs) {
    if (!IsWindowPath(window.path)) return false;
    struct stat st;
    if (!IsOurSocket(window.path, st)) return false;
    const int fd = ConnectDatagram(window.path);
    if (fd < 0) return false;

    WireMessage wire{};
    wire.message = message;
    wire.wParam = wParam;
    wire.lParam = lParam;
    bool sent = false;
    const long long deadline = DeadlineAfter(waitMs);
    for (;;) {
        const ssize_t n = ::send(fd, &wire, sizeof(wire), MSG_NOSIGNAL);
        if (n == static_cast<ssize_t>(sizeof(wire))) {
            sent = true;
            break;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The window's queue is full: wait for room a little while.
            pollfd p{fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, RemainingMs(deadline));
            if (r > 0 || (r < 0 && errno == EINTR)) continue;
        }
        break;
    }
    ::close(fd);
    return sent;
}

MessageWindow::~MessageWindow() {
    Destroy();
}

bool MessageWindow::Create(const std::string& title) {
    if (fd_ >= 0 || !path_.empty()) return false;
    const std::string path = MessageWindowPath(title, ::getpid());
    sockaddr_un address;
    if (!FillAddress(path, address)) return false;

    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const int on = 1;
    // The kernel then tells who sent each datagram.
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        ::close(fd);
        return false;
    }
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (!bound && errno == EADDRINUSE) {
        // A file left by an earlier process with our pid, or a live window of ours.
        struct stat st;
        const int probe = ConnectDatagram(path);
        if (probe >= 0) {
            ::close(probe);
        } else if (errno == ECONNREFUSED && IsOurSocket(path, st)) {
            RemoveIfSame(path, st);
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        }
    }
    struct stat st;
    // The folder keeps others out already; the socket file says the same on its own.
    if (bound) ::chmod(path.c_str(), 0600);
    if (!bound || ::lstat(path.c_str(), &st) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    title_ = title;
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return true;
}

WindowHandle MessageWindow::handle() const {
    if (fd_ < 0) return WindowHandle{};
    return WindowHandle{path_, ::getpid()};
}

bool MessageWindow::GetMessage(WindowMessage& out, DWORD timeoutMs) {
    if (fd_ < 0) return false;
    const long long deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        WireMessage wire{};
        iovec iov{&wire, sizeof(wire)};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return false;
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, RemainingMs(deadline));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            continue;
        }
        const ucred* sender = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred)))
                sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
            else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                // Nobody should pass descriptors here; don't leak them.
                const int* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
                const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (std::size_t i = 0; i < count; ++i) ::close(fds[i]);
            }
        }
        // Other users and malformed records are dropped, as if never sent.
        if (!sender || sender->uid != ::geteuid()) continue;
        if (n != static_cast<ssize_t>(sizeof(wire)) || (msg.msg_flags & MSG_TRUNC)) continue;
        out.message = wire.message;
        out.wParam = wire.wParam;
        out.lParam = wire.lParam;
        return true;
    }
}

void MessageWindow::Destroy() {
    if (fd_ < 0) return;
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace ketu::os
