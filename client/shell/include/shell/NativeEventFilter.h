// Ends the process when the window system asks the main window to close while a modal
// CDialogBase is up: Qt drops such a request for a window that a modal dialog blocks, and the
// dialog's own loop would keep the program alive.
//
// Under X11 the request is the window manager's ClientMessage WM_PROTOCOLS / WM_DELETE_WINDOW
// to the main window (Alt+F4, the close button, the task bar), seen as a native event before Qt
// drops it. Platforms without native events (offscreen, Wayland) deliver the request as a
// spontaneous close event of the main window's QWindow, seen by the application event filter.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QWidgetList>
#include <cstdint>

class QWidget;

// The main window's native handle (QWindow::winId()), stored by start-up once it is shown.
void SetMainWindowHandle(quintptr handle);
quintptr MainWindowHandle();

class NativeEventFilter : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    NativeEventFilter();

    // Never consumes the event.
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The first of the widgets that is a window, is modal and inherits CDialogBase, else null.
    static QWidget* FindModalDialog(const QWidgetList& widgets);
    // Ends the process with 0 when the application's top-level widgets hold such a dialog.
    static void EndIfModalDialog();

private:
    bool nativeEvents_ = false;  // the platform delivers native events (xcb)
    std::uint32_t protocolsAtom_ = 0;
    std::uint32_t deleteWindowAtom_ = 0;
};
