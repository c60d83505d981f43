/*
 * Supports RTC tests with a handler that records engine callbacks and a driver for a second
 * participant in a process of its own. Callbacks add to one record guarded by a mutex, and the
 * test reads it through WaitFor or Snapshot. Commands reach the peer through a FIFO; its answers
 * are lines read from the child, which WaitLine filters and FieldOf takes numbers from.
 * StartEngine gives the engine a plain pointer to the handler, so the handler must outlive the
 * engine.
 */
#include "RtcTestUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "rtc/RtcTesting.h"
#include "testsupport/Wait.h"

using namespace agora::rtc;

namespace testsupport {

// Tests the condition every 20 ms until it holds or the time is up. The condition runs with mu_
// held, so it must not call Snapshot or WaitFor on the same handler: the mutex is not recursive.
bool RecordingHandler::WaitFor(const std::function<bool(const RecordedEvents&)>& condition,
                               std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mu_);
            return condition(events_);
        },
        timeout, std::chrono::milliseconds(20));
}

// Returns a copy, so the caller can look at it without the lock while callbacks go on recording.
RecordedEvents RecordingHandler::Snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
}

// Runs the body under the lock that WaitFor and Snapshot take. A comma outside parentheses would
// split the body into two macro arguments, even inside braces.
#define RECORD(body)                           \
    do {                                       \
        std::lock_guard<std::mutex> lock(mu_); \
        body;                                  \
    } while (0)

void RecordingHandler::onJoinChannelSuccess(const char*, uid_t, int) {
    RECORD(++events_.joinSuccess);
}
void RecordingHandler::onUserJoined(uid_t uid, int) {
    RECORD(events_.joined.push_back(uid));
}
void RecordingHandler::onUserOffline(uid_t uid, int reason) {
    RECORD(events_.offline.emplace_back(uid, reason));
}
void RecordingHandler::onUserMuteAudio(uid_t uid, bool muted) {
    RECORD(events_.mutedAudio.emplace_back(uid, muted));
}
void RecordingHandler::onUserMuteVideo(uid_t uid, bool muted) {
    RECORD(events_.mutedVideo.emplace_back(uid, muted));
}
void RecordingHandler::onFirstRemoteVideoFrame(uid_t uid, int width, int, int) {
    RECORD(events_.firstFrames.emplace_back(uid, width));
}
void RecordingHandler::onAudioVolumeIndication(const AudioVolumeInfo* speakers, unsigned count,
                                               int) {
    // One lock covers the time stamp and the volumes, so a reader never sees one without the
    // other. The time is recorded even when count is 0.
    RECORD({
        events_.indications.push_back(std::chrono::steady_clock::now());
        for (unsigned i = 0; i < count; ++i)
            events_.volumes[speakers[i].uid].push_back(speakers[i].volume);
    });
}
void RecordingHandler::onRtcStats(const RtcStats& stats) {
    RECORD(events_.rtcStats.push_back(stats));
}
void RecordingHandler::onRemoteAudioStats(const RemoteAudioStats& stats) {
    RECORD(events_.audioStats.push_back(stats));
}
void RecordingHandler::onRemoteVideoStats(const RemoteVideoStats& stats) {
    RECORD(events_.videoStats.push_back(stats));
}
void RecordingHandler::onLocalVideoStats(const LocalVideoStats& stats) {
    RECORD(events_.localVideoStats.push_back(stats));
}
void RecordingHandler::onNetworkQuality(uid_t uid, int tx, int rx) {
    RECORD(events_.quality.emplace_back(uid, tx, rx));
}
void RecordingHandler::onCameraReady() {
    RECORD(++events_.cameraReady);
}
void RecordingHandler::onConnectionLost() {
    RECORD(++events_.connectionLost);
}
void RecordingHandler::onRejoinChannelSuccess(const char*, uid_t, int) {
    RECORD(++events_.rejoined);
}

// Returns null when initialize fails, after releasing the engine; otherwise the caller has to
// release it.
IRtcEngine* StartEngine(RecordingHandler& handler) {
    IRtcEngine* engine = createRtcEngine();
    RtcEngineContext context;
    context.eventHandler = &handler;
    if (engine->initialize(context) != 0) {
        engine->release(true);
        return nullptr;
    }
    engine->enableAudio();
    engine->enableVideo();
    return engine;
}

PeerProcess::PeerProcess(const std::string& channel, uid_t uid,
                         const std::vector<std::string>& extra) {
    signal(SIGPIPE, SIG_IGN);  // a peer that died must fail Send, not end the test
    const std::string fifo = dir_.file("control");
    if (mkfifo(fifo.c_str(), 0600) != 0) return;
    // The extra options go in before "join", which has to stay the last argument.
    std::vector<std::string> argv{RTC_PEER_PROGRAM,    "--channel", channel, "--uid",
                                  std::to_string(uid), "--control", fifo};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("join");
    if (!child_.Start(argv)) return;
    // The peer opens the FIFO once it has joined; until then there is no reader.
    WaitUntil(
        [&] {
            // Opening a FIFO for writing with O_NONBLOCK fails with ENXIO while nobody reads it,
            // so the loop retries on that error alone and stops on any other. Without the flag,
            // open would block past the 60 second limit. O_CLOEXEC keeps the write end out of
            // programs started later.
            fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd_ >= 0 || errno != ENXIO;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(10));
}

PeerProcess::~PeerProcess() {
    if (fd_ >= 0) {
        // "quit" goes first, while the FIFO is still open; then the peer gets up to 30 seconds to
        // leave.
        Send("quit");
        close(fd_);
        child_.Wait(std::chrono::seconds(30));
    }
}

// Returns false when the peer is gone, the FIFO was never opened, or it is too full to take the
// whole line.
bool PeerProcess::Send(const std::string& command) {
    const std::string line = command + "\n";
    return fd_ >= 0 && write(fd_, line.data(), line.size()) == ssize_t(line.size());
}

// Lines that don't match are read and lost, so waits must follow the order in which the peer
// prints. The deadline covers all lines together: with 5000 ms, a stray line after 3000 leaves
// 2000 for the rest. On failure *line is left as it was.
bool PeerProcess::WaitLine(const std::string& prefix, std::string* line,
                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string l;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !child_.ReadLine(l, left)) return false;
        if (l.rfind(prefix, 0) == 0) {
            if (line) *line = l;
            return true;
        }
    }
}

// The space before the key keeps "x" from matching inside "rx=", but also means that a key at the
// very start of the line isn't found. In "stats uid=7 rx=42" the match for rx is at 11, and 2 + 2
// characters further the number starts. A missing key gives -1, the same as a real value of -1.
long long FieldOf(const std::string& line, const std::string& key) {
    const auto at = line.find(" " + key + "=");
    if (at == std::string::npos) return -1;
    return std::atoll(line.c_str() + at + key.size() + 2);
}

}  // namespace testsupport
