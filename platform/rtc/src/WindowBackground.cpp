#include "WindowBackground.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace agora::rtc::engine {

bool SetBlackBackground(std::uintptr_t window) {
    if (!window || !std::getenv("DISPLAY")) return false;
    // A connection per call: render windows are set rarely, and tests change DISPLAY between
    // engines, so a cached connection could talk to a server that is gone.
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    bool done = false;
    if (screens.rem) {
        const uint32_t black = screens.data->black_pixel;
        xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_change_window_attributes_checked(connection, xcb_window_t(window),
                                                             XCB_CW_BACK_PIXEL, &black));
        done = !error;
        free(error);
    }
    xcb_disconnect(connection);
    return done;
}

}  // namespace agora::rtc::engine
