/*
 * Starts a private Xvfb server and plays the window manager and the user on it. Start sets up the
 * server process, the display name, one xcb connection and the root window, which the queries and
 * requests below share. Each query sends a request and blocks for its reply, and a failed one
 * becomes an empty or zero result, not an exception. Click goes its own way, through a short-lived
 * Xlib connection opened by display name.
 */
#include "XDisplay.h"

#include <xcb/xcb.h>

#include <QImage>
// After Qt: Xlib's macros (Bool, Status) break Qt's headers.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

// libXtst's fake input calls (the library ships without its header here).
extern "C" {
// C linkage carries no parameter types, so the linker would accept a mismatch with the library:
// these signatures must match it exactly.
int XTestFakeMotionEvent(Display* display, int screen, int x, int y, unsigned long delay);
int XTestFakeButtonEvent(Display* display, unsigned int button, int isPress, unsigned long delay);
}

namespace testsupport {

std::unique_ptr<XDisplay> XDisplay::Start(int width, int height) {
    // The constructor is private, out of reach of std::make_unique. On each early return below the
    // destructor cleans up what was set up so far.
    std::unique_ptr<XDisplay> display(new XDisplay);
    // Gives "1920x1080x24" for the default size; Screenshot relies on the depth of 24.
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // -displayfd: Xvfb picks a free display and writes its number once it accepts clients.
    if (!display->server_.Start(
            {"Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"})) {
        return nullptr;
    }
    std::string number;
    if (!display->server_.ReadLine(number, std::chrono::seconds(30)) || number.empty())
        return nullptr;
    // The line read holds the bare number: "99" becomes ":99".
    display->name_ = ":" + number;
    display->connection_ = xcb_connect(display->name_.c_str(), nullptr);
    // xcb_connect returns an object even on failure, so the error is asked for here, and the
    // destructor still has to disconnect it.
    if (xcb_connection_has_error(display->connection_)) return nullptr;
    display->root_ = xcb_setup_roots_iterator(xcb_get_setup(display->connection_)).data->root;
    return display;
}

XDisplay::~XDisplay() {
    // Runs before the members are destroyed, so the connection closes before server_ goes. It is
    // null if Start gave up before connecting.
    if (connection_) xcb_disconnect(connection_);
}

unsigned XDisplay::Atom(const char* name) {
    // The 0 is only_if_exists: an unknown name is created, so 0 comes back only when the request
    // fails.
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_,
        xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (!reply) return 0;
    const unsigned atom = reply->atom;
    std::free(reply);
    return atom;
}

std::string XDisplay::Property(unsigned window, unsigned property) {
    // The length limit counts 32-bit units: 1024 of them are 4096 bytes, and a longer value is
    // cut. An unset property gives an empty string, as a failed request does.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection_,
        xcb_get_property(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    if (!reply) return std::string();
    const std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                            static_cast<size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return value;
}

std::vector<XDisplay::Window> XDisplay::TopLevelWindows() {
    std::vector<Window> windows;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr);
    if (!tree) return windows;
    const unsigned netName = Atom("_NET_WM_NAME");
    const unsigned netPid = Atom("_NET_WM_PID");
    const xcb_window_t* children = xcb_query_tree_children(tree);
    // A window may vanish during the loop; it is still listed, with the defaults for whatever
    // could not be read.
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        Window w;
        w.id = children[i];
        w.title = Property(w.id, netName);
        if (w.title.empty()) w.title = Property(w.id, XCB_ATOM_WM_NAME);
        const std::string pid = Property(w.id, netPid);
        // One 32-bit value is 4 bytes, in the client's byte order; any other size leaves pid at 0.
        if (pid.size() == 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, pid.data(), 4);
            w.pid = static_cast<pid_t>(value);
        }
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, w.id), nullptr);
        if (attributes) {
            w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
        }
        windows.push_back(w);
    }
    std::free(tree);
    return windows;
}

XDisplay::Window XDisplay::Find(pid_t pid, const std::string& title) {
    for (const Window& w : TopLevelWindows()) {
        // A window exists before it is mapped, so callers can poll until it is viewable.
        if (w.pid == pid && w.title == title && w.viewable) return w;
    }
    return Window();
}

bool XDisplay::SendDeleteWindow(unsigned window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = Atom("WM_PROTOCOLS");
    event.data.data32[0] = Atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    const xcb_void_cookie_t cookie = xcb_send_event_checked(
        connection_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // Waits for the server's verdict. Success means that the event was accepted, not that the
    // program has acted on it.
    xcb_generic_error_t* error = xcb_request_check(connection_, cookie);
    std::free(error);
    return error == nullptr;
}

bool XDisplay::Screenshot(const std::string& path) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, 0, 0,
                                          screen->width_in_pixels, screen->height_in_pixels, ~0u),
                            nullptr);
    if (!image) return false;
    // 24-bit depth comes as 32 bits per pixel, blue first: Qt's RGB32 on a little-endian host.
    const QImage view(xcb_get_image_data(image), screen->width_in_pixels, screen->height_in_pixels,
                      QImage::Format_RGB32);
    // The view borrows the reply's memory, so the reply is freed only after saving.
    const bool saved = view.copy().save(QString::fromStdString(path), "PNG");
    std::free(image);
    return saved;
}

XDisplay::Rect XDisplay::Geometry(unsigned window) {
    Rect rect;
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (!geometry) return rect;
    // Geometry's own x and y are relative to the parent, so the window's corner (0, 0) is
    // translated to the root. If that fails, the size is dropped too.
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr);
    if (origin) {
        rect = {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
        std::free(origin);
    }
    std::free(geometry);
    return rect;
}

bool XDisplay::Click(int x, int y) {
    Display* display = XOpenDisplay(name_.c_str());
    if (!display) return false;
    // Moves first, since the press lands wherever the pointer is; a failed step skips the rest.
    const bool sent = XTestFakeMotionEvent(display, 0, x, y, 0) &&
                      XTestFakeButtonEvent(display, 1, True, 0) &&
                      XTestFakeButtonEvent(display, 1, False, 0);
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

}  // namespace testsupport
