// SIGTERM, SIGINT and SIGHUP end the client the orderly way: every event loop of the GUI thread
// returns (a modal dialog's too), so start-up's shut-down steps still run and LogPorter is told
// to close.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace shell {

class QuitOnSignals : public QObject {
    Q_OBJECT
public:
    // One per process, made on the GUI thread after the application object.
    explicit QuitOnSignals(QObject* parent = nullptr);
    ~QuitOnSignals() override;

    // The signal that arrived last, 0 before any.
    static int LastSignal();

private:
    void OnSignal();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace shell
