/*
 * Sets up the process the live-kit tests run in and gathers the events a kit emits. The process
 * object is built on first use: it writes the settings file, points the environment at it and only
 * then creates the application. A receiver gets events over a queued connection, copies them into
 * a list and deletes them; waiting and counting read that list.
 */
#include "LiveKitTestUtil.h"

#include <QApplication>

#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/LocalHttpServer.h"

namespace testsupport {

LiveKitProcess& LiveKitProcess::Get() {
    static LiveKitProcess process;
    return process;
}

LiveKitProcess::LiveKitProcess() : unusedPort_(UnusedLoopbackPort()) {
    WriteSettings("");
    settings_ = std::make_unique<ScopedEnv>("KETU_SETTINGS_FILE", folder_.file("ketu.ini"));
    platform_ = std::make_unique<ScopedEnv>("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are
    // static.
    static int argc = 1;
    static char name[] = "livekit-test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives as long as the program
}

void LiveKitProcess::WriteSettings(const std::string& lines, bool loopbackCollector) {
    // The first line of a key wins.
    folder_.write("ketu.ini", lines + (loopbackCollector ? "\nqos.collector_url=http://127.0.0.1:" +
                                                               std::to_string(unusedPort_) + "\n"
                                                         : ""));
}

EventReceiver::EventReceiver(ZRBaseLiveKit* kit) : kit_(kit) {
    connect(kit, &ZRBaseLiveKit::signal_EventReceived, this, &EventReceiver::OnEvent,
            Qt::QueuedConnection);
}

EventReceiver::~EventReceiver() {
    // Calls already queued survive the disconnect; running them here lets OnEvent free their
    // events.
    disconnect(kit_, nullptr, this, nullptr);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void EventReceiver::OnEvent(ZRLiveKitEvent* event) {
    ReceivedEvent copy;
    copy.type = event->type;
    copy.uid = event->uid;
    copy.muteFlags = event->muteFlags;
    copy.volumes = event->volumes;
    copy.payload = event->payload;
    copy.onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    events_.push_back(copy);
    delete event;
}

bool EventReceiver::WaitFor(const std::function<bool(const ReceivedEvent&)>& match,
                            ReceivedEvent* found) {
    // The index lasts across polls, so match sees an event once per call; a new call searches
    // again from the first event.
    size_t at = 0;
    const bool met = WaitWithEvents([&] {
        for (; at < events_.size(); ++at)
            if (match(events_[at])) return true;
        return false;
    });
    if (met && found) *found = events_[at];
    return met;
}

int EventReceiver::Count(int type) const {
    int n = 0;
    for (const auto& e : events_) n += e.type == type;
    return n;
}

}  // namespace testsupport
