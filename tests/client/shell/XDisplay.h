// An X server of the test's own (Xvfb) and what a window manager and a person's eyes do on it:
// find a program's top-level windows, ask one to close (WM_DELETE_WINDOW), grab the screen.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"

struct xcb_connection_t;

namespace testsupport {

class XDisplay {
public:
    // Starts Xvfb with one screen of that size; null when Xvfb is missing or does not start.
    static std::unique_ptr<XDisplay> Start(int width = 1920, int height = 1080);
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    const std::string& name() const { return name_; }  // ":N", for DISPLAY

    struct Window {
        unsigned id = 0;
        std::string title;
        pid_t pid = 0;
        bool viewable = false;
    };
    // The top-level windows (children of the root) with their title and _NET_WM_PID.
    std::vector<Window> TopLevelWindows();
    // A viewable top-level window of that process with that title; id 0 when none.
    Window Find(pid_t pid, const std::string& title);
    // What a window manager sends for Alt+F4 or the close button.
    bool SendDeleteWindow(unsigned window);
    // The window's rectangle on the root window: x, y, width, height; all 0 when unknown.
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };
    Rect Geometry(unsigned window);
    // A left click at a root position, through the XTEST extension as a person's mouse does.
    bool Click(int x, int y);
    // The root window as a PNG file.
    bool Screenshot(const std::string& path);

private:
    XDisplay() = default;
    unsigned Atom(const char* name);
    std::string Property(unsigned window, unsigned property);

    ChildProcess server_;
    std::string name_;
    xcb_connection_t* connection_ = nullptr;
    unsigned root_ = 0;
};

}  // namespace testsupport
