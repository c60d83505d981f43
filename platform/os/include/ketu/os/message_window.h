// Message windows: the stand-in for a hidden top-level window that other programs find by its
// title (FindWindowA) and post messages to (PostMessageA).
//
// A window is a Unix datagram socket in the runtime folder (RuntimeFolder(), mode 0700 and
// owned by the user), named "win.<hex of the title>.<owner pid>", so no title can leave the
// folder and two windows may share a title. A message is one fixed 24-byte datagram
// {message, wParam, lParam}; datagrams keep their order. The receiver asks the kernel for the
// sender's credentials (SO_PASSCRED) and drops messages from other users.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ketu/os/export.h"
#include "ketu/os/wintypes.h"

namespace ketu::os {

using UINT = std::uint32_t;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;

constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_USER = 0x0400;

struct WindowMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// Names a live window: its socket path and the pid of its owner.
struct WindowHandle {
    std::string path;
    pid_t pid = 0;
};

// Socket path a window of this title would get for the given owner pid; empty when there is no
// runtime folder or the title is empty. Long titles end in a hash so the path fits a socket
// address.
KETU_OS_API std::string MessageWindowPath(const std::string& title, pid_t ownerPid);

// A live window with this title (its owner is alive and its socket answers), or none. Files
// left behind by owners that died are removed on the way. With several live windows of one
// title, one of them is returned.
KETU_OS_API std::optional<WindowHandle> FindWindow(const std::string& title);

// How long PostMessage waits for room when the window's queue is full. The kernel keeps only
// net.unix.max_dgram_qlen datagrams (10 by default) per window, while a window's owner may be
// busy with one message for seconds.
constexpr DWORD kPostMessageWaitMs = 5000;

// Queues one message on the window without waiting for it to be handled. False when the handle
// names no window of this user in the runtime folder, the window is gone, or its queue stays
// full for waitMs.
KETU_OS_API bool PostMessage(const WindowHandle& window, UINT message, WPARAM wParam, LPARAM lParam,
                             DWORD waitMs = kPostMessageWaitMs);

class KETU_OS_API MessageWindow {
public:
    MessageWindow() = default;
    // Destroys the window (closes its socket and removes its file).
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // Creates the window; false when it already exists, the runtime folder can't be used or
    // the socket can't be made. One Create per object.
    bool Create(const std::string& title);
    bool IsCreated() const { return fd_ >= 0; }
    const std::string& title() const { return title_; }
    // Handle that FindWindow would return for this window (empty path before Create).
    WindowHandle handle() const;
    // The socket, for callers that poll it themselves; GetMessage stays the way to read.
    int fd() const { return fd_; }

    // Waits up to timeoutMs for the next message from this user, in arrival order. False on
    // time-out, error or when the window was never created.
    bool GetMessage(WindowMessage& out, DWORD timeoutMs = INFINITE);

    void Destroy();

private:
    int fd_ = -1;
    std::string title_;
    std::string path_;
    dev_t dev_ = 0;  // identity of our socket file, so we never remove someone else's
    ino_t ino_ = 0;
};

}  // namespace ketu::os
