// Named pipes: a Unix stream socket in the runtime folder (RuntimeFolder()). A pipe name is
// encoded into one file name there, so no name can leave the folder. The server is the pipe's
// first instance: creating it fails while a live server answers on the name; a socket file that
// nobody answers any more (its server died) is replaced.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "ketu/os/export.h"
#include "ketu/os/wintypes.h"

namespace ketu::os {

// Socket path of a pipe name: RuntimeFolder() + "/pipe." + the encoded name. A leading
// "\\.\pipe\" (the Windows spelling) is dropped first. Long names end in a hash of the whole
// name so the path fits a socket address. Empty when there is no runtime folder, the name is
// empty, or the folder is too long for a socket address.
KETU_OS_API std::string NamedPipePath(const std::string& name);

// Who is on the other end of a connected Unix socket, as the kernel says (SO_PEERCRED).
struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};
KETU_OS_API bool GetPeerCredentials(int fd, PeerCredentials& out);

// One connected end of a pipe. Owns its descriptor (close-on-exec).
class KETU_OS_API NamedPipeConnection {
public:
    NamedPipeConnection() = default;
    // Takes a connected socket; reads its peer's credentials.
    explicit NamedPipeConnection(int fd);
    ~NamedPipeConnection();
    NamedPipeConnection(NamedPipeConnection&& other) noexcept;
    NamedPipeConnection& operator=(NamedPipeConnection&& other) noexcept;
    NamedPipeConnection(const NamedPipeConnection&) = delete;
    NamedPipeConnection& operator=(const NamedPipeConnection&) = delete;

    bool IsValid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const PeerCredentials& peer() const { return peer_; }

    // Writes every byte (short writes and EINTR are retried; no SIGPIPE); false on error.
    bool WriteAll(const void* data, std::size_t size);
    // Reads exactly size bytes, waiting up to timeoutMs in all (INFINITE: no limit); false at
    // end of stream, on error or time-out.
    bool ReadExact(void* data, std::size_t size, DWORD timeoutMs = INFINITE);
    // Reads what arrives, up to size, waiting up to timeoutMs for the first byte. The byte
    // count, 0 at end of stream, -1 on error or time-out.
    ssize_t ReadSome(void* data, std::size_t size, DWORD timeoutMs = INFINITE);

    // Gives up ownership of the descriptor and returns it.
    int Release();
    void Close();

private:
    int fd_ = -1;
    PeerCredentials peer_;
};

// Connects to the server of a pipe; an invalid connection when nobody serves it. A full
// backlog is waited on for up to timeoutMs.
KETU_OS_API NamedPipeConnection ConnectNamedPipe(const std::string& name, DWORD timeoutMs = 1000);

// True while a live server answers on the pipe (a test connection is made and closed).
KETU_OS_API bool IsNamedPipeServed(const std::string& name);

class KETU_OS_API NamedPipeServer {
public:
    enum class CreateResult {
        Created,        // this object serves the pipe
        AlreadyServed,  // a live server answers on the name
        Error,          // no runtime folder, bad name, or the socket could not be made
    };

    NamedPipeServer() = default;
    // Closes the socket and removes its file (only while it is still this server's file).
    ~NamedPipeServer();
    NamedPipeServer(const NamedPipeServer&) = delete;
    NamedPipeServer& operator=(const NamedPipeServer&) = delete;

    // Creates the pipe as its first instance. Only one Create per object.
    CreateResult Create(const std::string& name, int backlog = 16);
    bool IsListening() const { return listenFd_ >= 0; }
    const std::string& path() const { return path_; }
    // The listening socket, for callers that poll it themselves; Accept stays the way to take
    // a client.
    int fd() const { return listenFd_; }

    // Waits up to timeoutMs for a client of this user (peers of other users are closed at
    // once); an invalid connection on time-out, error or after Shutdown. *error gets the
    // errno of a failed accept (EMFILE when out of descriptors), 0 otherwise.
    NamedPipeConnection Accept(DWORD timeoutMs = INFINITE, int* error = nullptr);
    // Wakes an Accept blocked in another thread; every later Accept fails at once.
    void Shutdown();

private:
    void CloseAll();

    int listenFd_ = -1;
    int wakeFd_ = -1;  // eventfd that Shutdown signals
    std::string path_;
    dev_t dev_ = 0;  // identity of our socket file, so we never remove a successor's
    ino_t ino_ = 0;
};

}  // namespace ketu::os
