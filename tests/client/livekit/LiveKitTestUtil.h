// What the live-kit tests share: one application and one settings file for the program, and a
// receiver of live-kit events on the GUI thread.
#pragma once

#include <QObject>
#include <QThread>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "liveroom/ZRBaseLiveKit.h"
#include "testsupport/Environment.h"

namespace testsupport {

// The application (offscreen: the status pop-up is a widget) and a settings file of the
// program's own.
class LiveKitProcess {
public:
    static LiveKitProcess& Get();
    // Replaces the settings file's lines. Unless the lines name one, the quality collector is a
    // port of 127.0.0.1 where nothing listens: no test posts beyond this machine.
    void WriteSettings(const std::string& lines, bool loopbackCollector = true);

private:
    LiveKitProcess();
    RuntimeEnvironment folder_;
    std::unique_ptr<ScopedEnv> settings_;
    std::unique_ptr<ScopedEnv> platform_;
    int unusedPort_ = 0;
};

// A copy of one event as it reached the receiver.
struct ReceivedEvent {
    int type = 0;
    uint32_t uid = 0;
    std::map<uint32_t, bool> muteFlags;
    std::map<uint32_t, int> volumes;
    Json::Value payload;
    bool onGuiThread = false;
};

// Takes the events of a kit (queued, as the room does) and deletes them.
class EventReceiver : public QObject {
    Q_OBJECT
public:
    explicit EventReceiver(ZRBaseLiveKit* kit);
    // Takes (and frees) what is still on its way.
    ~EventReceiver() override;

    const std::vector<ReceivedEvent>& events() const { return events_; }
    // Waits on the event loop until an event satisfies match; the first such in *found.
    bool WaitFor(const std::function<bool(const ReceivedEvent&)>& match,
                 ReceivedEvent* found = nullptr);
    int Count(int type) const;

public slots:
    void OnEvent(ZRLiveKitEvent* event);

private:
    ZRBaseLiveKit* kit_;
    std::vector<ReceivedEvent> events_;
};

}  // namespace testsupport
