/*
 * Recognises a close request for the main window and ends the process if a modal CDialogBase is
 * open. On xcb the raw client message is matched against two atoms looked up in the constructor;
 * elsewhere the spontaneous close event is used. Both paths compare with the stored handle, so
 * nothing happens until it is set, and both let the event continue.
 */
#include "shell/NativeEventFilter.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QCloseEvent>
#include <QWidget>
#include <QWindow>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<quintptr> g_mainWindowHandle{0};

// Atoms are the X server's, so a short connection of our own answers them without touching
// Qt's.
std::uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
    // The 1 means only if it exists: an unknown name gives atom 0 instead of being created.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return 0;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

void SetMainWindowHandle(quintptr handle) {
    g_mainWindowHandle = handle;
}

quintptr MainWindowHandle() {
    return g_mainWindowHandle;
}

NativeEventFilter::NativeEventFilter() {
    nativeEvents_ = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!nativeEvents_) return;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (connection && !xcb_connection_has_error(connection)) {
        protocolsAtom_ = InternAtom(connection, "WM_PROTOCOLS");
        deleteWindowAtom_ = InternAtom(connection, "WM_DELETE_WINDOW");
    }
    // A connection in the error state must still be disconnected to free it.
    if (connection) xcb_disconnect(connection);
}

bool NativeEventFilter::nativeEventFilter(const QByteArray& eventType, void* message,
                                          long* /*result*/) {
    // Without the atom, after a failed lookup or on another platform, no message can be matched.
    if (!message || eventType != "xcb_generic_event_t" || protocolsAtom_ == 0) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events sent by another client, as window manager messages are: 0xa1
    // becomes 0x21, a client message.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    const quintptr handle = MainWindowHandle();
    // data32 is meaningful only with format 32; its first item names the protocol.
    if (handle == 0 || client->window != handle || client->format != 32 ||
        client->type != protocolsAtom_ || client->data.data32[0] != deleteWindowAtom_) {
        return false;
    }
    EndIfModalDialog();
    return false;
}

bool NativeEventFilter::eventFilter(QObject* watched, QEvent* event) {
    // On xcb the native filter does this work. A close() call from the program itself is not
    // spontaneous and passes.
    if (nativeEvents_ || event->type() != QEvent::Close || !event->spontaneous()) return false;
    const auto* window = qobject_cast<QWindow*>(watched);
    const quintptr handle = MainWindowHandle();
    if (window && handle != 0 && window->winId() == handle) EndIfModalDialog();
    return false;
}

QWidget* NativeEventFilter::FindModalDialog(const QWidgetList& widgets) {
    for (QWidget* widget : widgets) {
        // The class is matched by its meta-object name, which needs no header of the dialog and
        // accepts subclasses.
        if (widget && widget->isWindow() && widget->isModal() && widget->inherits("CDialogBase"))
            return widget;
    }
    return nullptr;
}

void NativeEventFilter::EndIfModalDialog() {
    // _Exit runs no destructors or atexit handlers, and main's steps after its event loop are
    // skipped too.
    if (FindModalDialog(QApplication::topLevelWidgets())) std::_Exit(0);
}
