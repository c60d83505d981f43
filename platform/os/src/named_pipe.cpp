/*
 * Carries named pipes over Unix stream sockets that live as files in the user's runtime folder.
 * Client and server both derive the socket path from the pipe name through NamedPipePath, which is
 * how they meet. A server goes through Create, then repeated Accept calls, until Shutdown wakes
 * the waiting Accept and CloseAll removes the file. Each accepted or connected descriptor belongs
 * to one NamedPipeConnection, which closes it unless Release hands it out. Time limits become
 * absolute deadlines, so retries do not lengthen them.
 */
#include "ketu/os/named_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "ketu/os/object_names.h"
#include "ketu/os/special_folders.h"
#include "unix_socket.h"

namespace ketu::os {

namespace {

using internal::DeadlineAfter;
using internal::FillAddress;
using internal::RemainingMs;

constexpr char kWindowsPrefix[] = "\\\\.\\pipe\\";

// Only the prefix is compared without regard to case: "\\.\PIPE\Foo" gives "Foo", and a name
// without the prefix comes back unchanged.
std::string StripWindowsPrefix(const std::string& name) {
    const std::size_t n = sizeof(kWindowsPrefix) - 1;
    if (name.size() < n) return name;
    for (std::size_t i = 0; i < n; ++i) {
        const char a = name[i], b = kWindowsPrefix[i];
        const char lower = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        if (lower != b) return name;
    }
    return name.substr(n);
}

// Waits until fd has the events; false on time-out or error.
bool WaitFor(int fd, short events, long long deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        // The time left is worked out again on each pass, so a signal does not restart the full
        // wait.
        const int r = ::poll(&p, 1, RemainingMs(deadline));
        // A hang-up or socket error also ends the wait with true; the send or recv that follows
        // reports it.
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Connects a fresh stream socket to path; -1 with errno on failure.
int ConnectSocket(const std::string& path) {
    return internal::ConnectUnixSocket(path, SOCK_STREAM | SOCK_CLOEXEC);
}

}  // namespace

std::string NamedPipePath(const std::string& name) {
    const std::string bare = StripWindowsPrefix(name);
    if (bare.empty()) return std::string();
    const std::string folder = RuntimeFolder();
    if (folder.empty()) return std::string();
    std::string path = folder + "/pipe." + EncodeObjectName(bare);
    // The size must stay below sun_path to leave a byte for the terminator. Escaping can triple a
    // name's length, while the hashed form has a fixed one; if even that does not fit, the folder
    // itself is too long.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        path = folder + "/pipe." + HashObjectName(bare);
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::string();
    return path;
}

bool GetPeerCredentials(int fd, PeerCredentials& out) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials))
        return false;
    out.pid = credentials.pid;
    out.uid = credentials.uid;
    out.gid = credentials.gid;
    return true;
}

// --- NamedPipeConnection

NamedPipeConnection::NamedPipeConnection(int fd) : fd_(fd) {
    if (fd_ >= 0) GetPeerCredentials(fd_, peer_);
}

NamedPipeConnection::~NamedPipeConnection() {
    Close();
}

NamedPipeConnection::NamedPipeConnection(NamedPipeConnection&& other) noexcept
    : fd_(other.fd_), peer_(other.peer_) {
    // The source must give up the descriptor, or its destructor would close the one now owned
    // here.
    other.fd_ = -1;
}

NamedPipeConnection& NamedPipeConnection::operator=(NamedPipeConnection&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its dead number.
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        peer_ = other.peer_;
        other.fd_ = -1;
    }
    return *this;
}

bool NamedPipeConnection::WriteAll(const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could
        // end the process.
        const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Reached when the descriptor is non-blocking and its buffer is full; the wait for
            // space has no time limit.
            if (errno == EAGAIN && WaitFor(fd_, POLLOUT, -1)) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool NamedPipeConnection::ReadExact(void* data, std::size_t size, DWORD timeoutMs) {
    // One deadline covers the whole block, however many pieces it arrives in. After a false
    // result, bytes already received are gone from the stream, so the read cannot simply be
    // repeated.
    const long long deadline = DeadlineAfter(timeoutMs);
    char* p = static_cast<char*>(data);
    while (size > 0) {
        if (!WaitFor(fd_, POLLIN, deadline)) return false;
        // MSG_DONTWAIT keeps recv from blocking past the deadline if the data poll announced is no
        // longer there; EAGAIN then leads back to the wait.
        const ssize_t n = ::recv(fd_, p, size, MSG_DONTWAIT);
        // The peer closed its end before the block was complete.
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t NamedPipeConnection::ReadSome(void* data, std::size_t size, DWORD timeoutMs) {
    const long long deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        if (!WaitFor(fd_, POLLIN, deadline)) return -1;
        const ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
        // For a non-zero size, 0 means the peer closed its end, which callers can tell from the -1
        // of a time-out or error.
        if (n >= 0) return n;
        if (errno != EINTR && errno != EAGAIN) return -1;
    }
}

// The caller must close the returned descriptor; the destructor then finds -1 and leaves it alone.
int NamedPipeConnection::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void NamedPipeConnection::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// --- client side

NamedPipeConnection ConnectNamedPipe(const std::string& name, DWORD timeoutMs) {
    const std::string path = NamedPipePath(name);
    if (path.empty()) return NamedPipeConnection();
    const long long deadline = DeadlineAfter(timeoutMs);
    // Only a full backlog is retried: a missing or dead server fails at once. A timeout of 0 gives
    // a single attempt, and INFINITE retries for as long as the server stays busy.
    for (;;) {
        const int fd = ConnectSocket(path);
        if (fd >= 0) return NamedPipeConnection(fd);
        // A full backlog answers EAGAIN: the server is alive but busy.
        if (errno != EAGAIN || RemainingMs(deadline) == 0) return NamedPipeConnection();
        timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

bool IsNamedPipeServed(const std::string& name) {
    const std::string path = NamedPipePath(name);
    if (path.empty()) return false;
    // This is a real connection, so the server's Accept may return it and then read an immediate
    // end of stream.
    const int fd = ConnectSocket(path);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    // A full backlog still proves that somebody listens.
    return errno == EAGAIN;
}

// --- NamedPipeServer

NamedPipeServer::~NamedPipeServer() {
    CloseAll();
}

void NamedPipeServer::CloseAll() {
    if (listenFd_ >= 0) {
        // Remove the file only while it is still ours: a successor may have replaced it.
        struct stat st;
        if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
            ::unlink(path_.c_str());
        ::close(listenFd_);
        listenFd_ = -1;
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

NamedPipeServer::CreateResult NamedPipeServer::Create(const std::string& name, int backlog) {
    // A server that is already open must go through CloseAll before it can be created again.
    if (listenFd_ >= 0 || wakeFd_ >= 0) return CreateResult::Error;
    const std::string path = NamedPipePath(name);
    sockaddr_un address;
    // An empty path from NamedPipePath is refused here too.
    if (!FillAddress(path, address)) return CreateResult::Error;

    // Creators of the same name take turns, so a stale file is replaced by one of them only.
    const std::string lockPath = path + ".lock";
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) return CreateResult::Error;
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }

    CreateResult result = CreateResult::Error;
    // Non-blocking, so that accept4 cannot hang when a client leaves between poll and accept.
    // Accepted sockets do not inherit the flag on Linux and stay blocking.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
        bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        // bind fails for any existing file, even one left by a dead server, so a trial connection
        // decides which case it is.
        if (!bound && errno == EADDRINUSE) {
            const int probe = ConnectSocket(path);
            if (probe >= 0 || errno == EAGAIN) {
                if (probe >= 0) ::close(probe);
                result = CreateResult::AlreadyServed;
            } else if (errno == ECONNREFUSED) {
                // Nobody listens: the server that made the file is gone.
                struct stat st;
                // A plain file also refuses connections; the type check keeps it from being
                // deleted.
                if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
                    ::unlink(path.c_str()) == 0)
                    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            }
        }
        // Between bind and listen the socket refuses connections just like a stale one. The lock
        // held here keeps another creator from deleting it in that gap.
        if (bound && ::listen(fd, backlog) == 0) {
            struct stat st;
            wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            // Device and inode are recorded so that CloseAll can recognise this very file later.
            if (wakeFd_ >= 0 && ::lstat(path.c_str(), &st) == 0) {
                listenFd_ = fd;
                path_ = path;
                dev_ = st.st_dev;
                ino_ = st.st_ino;
                result = CreateResult::Created;
            } else {
                ::unlink(path.c_str());
            }
        }
        if (result != CreateResult::Created) {
            ::close(fd);
            if (wakeFd_ >= 0) ::close(wakeFd_);
            wakeFd_ = -1;
        }
    }
    ::close(lockFd);  // also releases the lock; the lock file stays for later creators
    return result;
}

NamedPipeConnection NamedPipeServer::Accept(DWORD timeoutMs, int* error) {
    // The value stays 0 for a time-out or a Shutdown, so a caller can tell these from a failed
    // accept4, which stores its errno.
    if (error) *error = 0;
    if (listenFd_ < 0 || wakeFd_ < 0) return NamedPipeConnection();
    const long long deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int r = ::poll(fds, 2, RemainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        // The wake-up is tested before the listener, so clients still queued are not accepted
        // after Shutdown. Accept does not drain the eventfd, so later calls return at once as
        // well.
        if (r <= 0 || (fds[1].revents & POLLIN)) return NamedPipeConnection();
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // The client gave up or a signal arrived; neither is a fault of the listener.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            if (error) *error = errno;
            return NamedPipeConnection();
        }
        // A peer with another uid is dropped by this object's destructor, and the wait goes on
        // under the same deadline.
        NamedPipeConnection connection(fd);
        // The folder is the user's own, yet root reaches in anywhere: check the peer too.
        if (connection.peer().uid == ::geteuid()) return connection;
    }
}

// Meant to be called while another thread sits in Accept; it closes nothing, which is left to
// CloseAll.
void NamedPipeServer::Shutdown() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(wakeFd_, &one, sizeof(one));
    (void)ignored;
}

}  // namespace ketu::os
