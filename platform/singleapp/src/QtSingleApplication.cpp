/*
 * Joins a QApplication to an InstanceChannel keyed by the program's id. Both constructors go
 * through Init, which creates the channel and relays its messages as the application's own signal.
 * isRunning and sendMessage ask the channel, and setActivationWindow chooses whether a message
 * also brings a window forward.
 */
#include "singleapp/QtSingleApplication.h"

#include <QWidget>

#include "singleapp/InstanceChannel.h"

QtSingleApplication::QtSingleApplication(int& argc, char** argv, bool GUIenabled)
    : QApplication(argc, argv) {
    (void)GUIenabled;
    // Called in the body because the path is available only after the QApplication base is
    // constructed.
    Init(QCoreApplication::applicationFilePath());
}

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv) {
    Init(id);
}

QtSingleApplication::~QtSingleApplication() = default;

void QtSingleApplication::Init(const QString& id) {
    id_ = id;
    channel_ = new singleapp::InstanceChannel(id_, this);
    connect(channel_, &singleapp::InstanceChannel::messageReceived, this,
            &QtSingleApplication::messageReceived);
}

bool QtSingleApplication::isRunning() {
    // Without a usable lock the program runs on its own rather than not at all.
    return channel_->role() == singleapp::InstanceChannel::Role::Secondary;
}

QString QtSingleApplication::id() const {
    return id_;
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout) {
    return channel_->sendMessage(message, timeout);
}

void QtSingleApplication::setActivationWindow(QWidget* aw, bool activateOnMessage) {
    activationWindow_ = aw;
    // Disconnecting first keeps repeated calls from stacking connections, and is what turns
    // activation off when activateOnMessage is false.
    disconnect(channel_, &singleapp::InstanceChannel::messageReceived, this,
               &QtSingleApplication::activateWindow);
    if (activateOnMessage) {
        connect(channel_, &singleapp::InstanceChannel::messageReceived, this,
                &QtSingleApplication::activateWindow);
    }
}

QWidget* QtSingleApplication::activationWindow() const {
    return activationWindow_;
}

void QtSingleApplication::activateWindow() {
    QWidget* window = activationWindow_;
    // The QPointer becomes null when the widget is destroyed.
    if (!window) return;
    // Clears only the minimized bit, so a maximized window comes back maximized.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}
