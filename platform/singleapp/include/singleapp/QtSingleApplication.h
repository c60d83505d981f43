// A QApplication that knows whether another instance of the same program already runs for this
// user and login session, and passes messages to it.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>

class QWidget;

namespace singleapp {
class InstanceChannel;
}

class QtSingleApplication : public QApplication {
    Q_OBJECT
public:
    // The id is the program's own path (QCoreApplication::applicationFilePath). GUIenabled is
    // kept for callers; a Qt 5 QApplication always has its GUI.
    QtSingleApplication(int& argc, char** argv, bool GUIenabled = true);
    // An explicit id instead of the program path.
    QtSingleApplication(const QString& id, int& argc, char** argv);
    ~QtSingleApplication() override;

    // True while another live instance holds the program's lock. False when this is the first
    // instance, and also when the lock can't be used at all (no safe runtime folder).
    bool isRunning();
    QString id() const;

    void setActivationWindow(QWidget* aw, bool activateOnMessage = true);
    QWidget* activationWindow() const;

    // Kept for callers of the old interface; does nothing.
    void initialize(bool dummy = true) { (void)dummy; }

public slots:
    bool sendMessage(const QString& message, int timeout = 5000);
    void activateWindow();

signals:
    void messageReceived(const QString& message);

private:
    void Init(const QString& id);

    QString id_;
    singleapp::InstanceChannel* channel_ = nullptr;
    QPointer<QWidget> activationWindow_;
};
