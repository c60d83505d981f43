/*
 * Runs a call on one private GLib thread: interface calls are carried there with RunSync, and
 * GStreamer's streaming threads hand their work over with Post. Joining picks stream ids, builds
 * the pipeline with Build and writes the ports and ids into the channel directory; ScanPeers then
 * polls that directory, points the UDP sinks at each participant and reports comings and goings.
 * Received streams appear as rtpbin pads, for which OnPadAdded builds decoding chains that feed
 * the taps, the windows and the speaker. Settings that change the pipeline's shape go through
 * Teardown and a new Build, while mutes and loss are applied to the running elements. mu_ guards
 * the maps shared with the streaming threads and is released before the handler is called, since a
 * callback may enter the engine again.
 */
#include "Engine.h"

#include <gst/video/video.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "Devices.h"
#include "Parameters.h"
#include "WindowBackground.h"
#include "ketu/os/process.h"

namespace agora::rtc::engine {

namespace {

// The payload numbers are written out again in the rtpCaps strings of BuildNetwork. The two places
// must agree, or received packets would be described by the wrong caps.
constexpr int kPayloadVp8 = 96;
constexpr int kPayloadOpus = 97;
// Bounds how late a join, a mute or a port change of another participant is noticed: five looks at
// the directory a second.
constexpr unsigned kScanMs = 200;
// The window sinks learn a window's new size only when told: toolkits lay windows out after
// they were handed over.
constexpr unsigned kRenderRefreshMs = 500;
// The nominal period only: ReportStats divides by the time that really passed, so a late timer
// doesn't distort the rates.
constexpr unsigned kStatsMs = 2000;
// The same span is the grace given to a newcomer, to a participant with new streams, and to
// entries still missing after a lost folder came back.
constexpr auto kSilence = std::chrono::seconds(5);  // nothing heard this long: offline
// Set as rtpbin's latency and added again to the delays that ReportStats gives, so the two stay in
// step.
constexpr int kJitterLatencyMs = 60;
constexpr const char* kVersion = "3.0.1";
constexpr int kBuild = 1;

using Clock = std::chrono::steady_clock;

// Null when the plugin isn't installed; most callers pass the result on to AddChain, which refuses
// a chain with a gap. Without a name GStreamer makes up a unique one. The level elements need a
// chosen name, because OnBusMessage tells the streams apart by it.
GstElement* Make(const char* factory, const char* name = nullptr) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (!e) g_printerr("rtc: no GStreamer element %s\n", factory);
    return e;
}

// The caller owns the caps. Square pixels are demanded along with the size, so that width and
// height alone give the picture's shape and the scaler can't meet the size with stretched pixels.
GstCaps* VideoRawCaps(int width, int height, int fps) {
    return gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, width, "height", G_TYPE_INT,
                               height, "framerate", GST_TYPE_FRACTION, fps, 1, "pixel-aspect-ratio",
                               GST_TYPE_FRACTION, 1, 1, nullptr);
}

// Takes over the caller's reference to the caps: the element holds its own once the property is
// set, so the caps must not be used after this call.
GstElement* Capsfilter(GstCaps* caps) {
    GstElement* f = Make("capsfilter");
    g_object_set(f, "caps", caps, nullptr);
    gst_caps_unref(caps);
    return f;
}

// A queue gives what follows it a thread of its own. When full it throws away its oldest buffer,
// so a slow encoder or window loses pictures instead of holding up the tee in front of it.
GstElement* LeakyQueue(unsigned buffers) {
    GstElement* q = Make("queue");
    // Zero switches the byte and time limits off, leaving the buffer count as the one bound. The
    // time limit is a 64-bit property, so the zero must be passed at that width through the
    // variable arguments.
    g_object_set(q, "max-size-buffers", buffers, "max-size-bytes", 0u, "max-size-time", guint64(0),
                 nullptr);
    gst_util_set_object_arg(G_OBJECT(q), "leaky", "downstream");
    return q;
}

// Adds the elements to the bin and links them in order; false when one is missing.
bool AddChain(GstBin* bin, const std::vector<GstElement*>& chain) {
    // Missing elements are looked for before anything is added, so on this failure the bin is
    // untouched. The others still have no parent to free them and are released here.
    for (GstElement* e : chain)
        if (!e) {
            for (GstElement* o : chain)
                if (o && !GST_OBJECT_PARENT(o)) gst_object_unref(o);
            return false;
        }
    // From here the bin owns the elements. When a link fails they stay in it and go when the bin
    // does, so callers have nothing to release.
    for (GstElement* e : chain) gst_bin_add(bin, e);
    for (size_t i = 1; i < chain.size(); ++i)
        if (!gst_element_link(chain[i - 1], chain[i])) {
            g_printerr("rtc: cannot link %s to %s\n", GST_ELEMENT_NAME(chain[i - 1]),
                       GST_ELEMENT_NAME(chain[i]));
            return false;
        }
    return true;
}

// Signed 16-bit mono is what the probe of AddMixProbe counts on: it reads the buffer as int16_t
// and takes two bytes for one sample. Another format or a second channel here would garble the
// mix.
GstCaps* AudioCaps() {
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                               kSampleRate, "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING,
                               "interleaved", nullptr);
}

// Zero is left out because it has meanings of its own: the own camera and microphone in taps_ and
// levels_, no low stream in videoLowSsrc_, and "choose one for me" as a uid in joinChannel. The
// generator has no lock; its callers run on the engine thread.
uint32_t RandomSsrc() {
    static std::mt19937 rng(std::random_device{}());
    std::uniform_int_distribution<uint32_t> d(1, 0xfffffffe);
    return d(rng);
}

// A UDP socket on the loopback address, owned by the caller, or null. Port 0 lets the system pick
// a free port, which PortOf reads back for the directory entry.
GSocket* BindLoopback() {
    GError* error = nullptr;
    GSocket* socket =
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_DATAGRAM, G_SOCKET_PROTOCOL_UDP, &error);
    if (!socket) {
        g_clear_error(&error);
        return nullptr;
    }
    GInetAddress* any = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(any, 0);
    g_object_unref(any);
    // Address reuse is refused, so two engines on this machine can't end up sharing a port and
    // taking each other's packets.
    const gboolean ok = g_socket_bind(socket, address, FALSE, &error);
    g_object_unref(address);
    if (!ok) {
        g_clear_error(&error);
        g_object_unref(socket);
        return nullptr;
    }
    return socket;
}

// Gives 0 when the socket has no local address.
uint16_t PortOf(GSocket* socket) {
    GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
    if (!local) return 0;
    const uint16_t port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
    g_object_unref(local);
    return port;
}

// RTP and RTCP carry numbers with the highest byte first: 12 34 56 78 in hex gives 0x12345678.
// Each byte is widened before its shift, because a plain byte would become a signed int and a high
// first byte would run into the sign bit.
uint32_t ReadBe32(const guint8* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Volume 0..255 of a level in dB, as the indications report it.
unsigned VolumeOf(double db) {
    // Written as a negation so that a NaN level lands here too and gives 0. Between -60 and 0 dB
    // the scale is linear: -30 dB gives 30 / 60 * 255 = 127.5, rounded to 128.
    if (!(db > -60.0)) return 0;
    if (db >= 0) return 255;
    return static_cast<unsigned>(std::lround((db + 60.0) / 60.0 * 255.0));
}

// Loss in percent as a quality grade: 1 excellent to 6 down.
int QualityOf(double lossPercent, bool heard) {
    // Comes before the loss, because a stream that brought no packets has a computed loss of 0 and
    // would otherwise be graded excellent. For a heard stream the upper bounds are open: 5 percent
    // gives 4, and 20 percent gives 6.
    if (!heard) return 6;
    if (lossPercent <= 0.5) return 1;
    if (lossPercent < 2) return 2;
    if (lossPercent < 5) return 3;
    if (lossPercent < 10) return 4;
    if (lossPercent < 20) return 5;
    return 6;
}

// Reads the summary line of /proc/stat. The numbers are ticks counted since boot, so callers take
// the difference of two readings. On failure the outputs keep their old values.
bool ReadCpu(unsigned long long& total, unsigned long long& idle) {
    std::ifstream in("/proc/stat");
    std::string cpu;
    unsigned long long v[8] = {0};
    if (!(in >> cpu) || cpu != "cpu") return false;
    for (auto& x : v) in >> x;
    total = 0;
    for (auto x : v) total += x;
    // The fourth and fifth columns are idle time and time spent waiting for I/O; both count as not
    // busy.
    idle = v[3] + v[4];
    return true;
}

// User plus kernel time of this process in clock ticks, the unit of /proc/stat, so ReportStats can
// divide one by the other without converting. Gives 0 when the file can't be read.
unsigned long long ReadSelfCpu() {
    std::ifstream in("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program's name stands in parentheses and may itself hold spaces or a closing
    // parenthesis, so the last one marks where it ends.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Skips the parenthesis and the space after it, so the first word read is field 3, the process
    // state. That is why the loop counts from 3 and finds the times at 14 and 15.
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::strtoull(f.c_str(), nullptr, 10);
        if (i == 15) stime = std::strtoull(f.c_str(), nullptr, 10);
    }
    return utime + stime;
}

// The caller frees the returned structure. Null is an ordinary answer: a source exists in the
// session only once it has been heard or has sent, so a new participant has no statistics yet.
GstStructure* SourceStats(GstElement* rtpbin, unsigned session, uint32_t ssrc) {
    GObject* rtpSession = nullptr;
    g_signal_emit_by_name(rtpbin, "get-internal-session", session, &rtpSession);
    if (!rtpSession) return nullptr;
    GObject* source = nullptr;
    g_signal_emit_by_name(rtpSession, "get-source-by-ssrc", ssrc, &source);
    g_object_unref(rtpSession);
    if (!source) return nullptr;
    GstStructure* stats = nullptr;
    g_object_get(source, "stats", &stats, nullptr);
    g_object_unref(source);
    return stats;
}

// The statistics fields differ in integer type, so each one is tried in turn. A missing field and
// a negative value both give 0.
uint64_t StatU64(const GstStructure* s, const char* field) {
    guint64 v64 = 0;
    guint v32 = 0;
    gint i32 = 0;
    if (gst_structure_get_uint64(s, field, &v64)) return v64;
    if (gst_structure_get_uint(s, field, &v32)) return v32;
    if (gst_structure_get_int(s, field, &i32)) return i32 > 0 ? uint64_t(i32) : 0;
    return 0;
}

}  // namespace

// ---- The engine thread ----------------------------------------------------------------------

Engine::Engine() {
    // GStreamer allows this call to be repeated, so each engine can make it without knowing of
    // others.
    gst_init(nullptr, nullptr);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // The constructor waits until the thread has stored its id. Before that, OnEngineThread could
    // not tell the engine thread, and a RunSync made on it would wait for itself. The promise is
    // captured by reference, which holds because the wait comes before it goes out of scope.
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, &started] {
        threadId_ = std::this_thread::get_id();
        started.set_value();
        Loop();
    });
    ready.wait();
    // The first readings are the baseline: the first report in ReportStats covers the time since
    // construction, not since boot.
    ReadCpu(lastCpuTotal_, lastCpuIdle_);
    lastCpuSelf_ = ReadSelfCpu();
}

Engine::~Engine() {
    // release() runs Teardown before it deletes the engine, so the loop and its context are what
    // is left to give back.
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void Engine::Loop() {
    // Makes context_ the default of this thread, so that the bus watch added in Build is served by
    // this loop and not by the application's.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
}

// Lets RunSync see that it was called from a callback or a timer and must not wait.
bool Engine::OnEngineThread() const {
    return std::this_thread::get_id() == threadId_;
}

// Returns at once and may be called from any thread; jobs run in the order they were posted. A job
// may run long after its cause, with the channel left or the pipeline gone, so it has to check
// again the state it relies on.
void Engine::Post(std::function<void()> fn) {
    // The function moves to the heap because the source outlives this call. The destroy
    // notification deletes it, whether it has run or the source was dropped before its turn.
    auto* job = new std::function<void()>(std::move(fn));
    GSource* s = g_idle_source_new();
    g_source_set_callback(
        s,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    g_source_attach(s, context_);
    // The context keeps its own reference until the job is done.
    g_source_unref(s);
}

// Must not be called by a streaming thread or with mu_ held. Teardown on the engine thread waits
// for the streaming threads, and many jobs take mu_, so either would leave both sides waiting.
void Engine::RunSync(const std::function<void()>& fn) {
    // Handlers run on the engine thread and may call the interface again. Posting from there would
    // wait for a job that can't start before the current one ends.
    if (OnEngineThread()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // Capturing by reference is enough, since this frame stays alive until the job has reported
    // that it is done.
    Post([&] {
        fn();
        done.set_value();
    });
    finished.wait();
}

// The function runs on the engine thread every ms milliseconds until it returns false.
GSource* Engine::AddTimer(unsigned ms, std::function<bool()> fn) {
    auto* job = new std::function<bool()>(std::move(fn));
    GSource* s = g_timeout_source_new(ms);
    g_source_set_callback(
        s,
        [](gpointer p) -> gboolean {
            return (*static_cast<std::function<bool()>*>(p))() ? G_SOURCE_CONTINUE
                                                               : G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<bool()>*>(p); });
    g_source_attach(s, context_);
    return s;  // the caller holds a reference and destroys it
}

static void DropTimer(GSource*& s) {
    if (!s) return;
    // Destroying takes the timer out of the context; dropping the reference alone would leave it
    // firing, because the context holds one too. The pointer is cleared so that a second drop does
    // nothing.
    g_source_destroy(s);
    g_source_unref(s);
    s = nullptr;
}

// ---- Interface ------------------------------------------------------------------------------

int Engine::initialize(const RtcEngineContext& context) {
    int result = 0;
    RunSync([&] {
        // Without a handler nothing could be reported, so the engine stays uninitialised, and
        // joinChannel and startPreview go on refusing.
        if (!context.eventHandler) {
            result = ERR_INVALID_ARGUMENT;
            return;
        }
        // The pointer is borrowed: the handler has to live until release has returned. A further
        // call replaces it.
        handler_ = context.eventHandler;
        initialized_ = true;
    });
    return result;
}

void Engine::release(bool sync) {
    RunSync([&] {
        if (joined_) {
            // The entry goes first, so that the others see a departure at their next scan instead
            // of waiting for it to become stale.
            directory_->Remove(uid_);
            joined_ = false;
        }
        previewing_ = false;
        Teardown();
        // Cleared so that nothing is reported once release has returned.
        handler_ = nullptr;
    });
    if (OnEngineThread()) {
        // Released from one of its own callbacks: the thread ends after this callback.
        g_main_loop_quit(loop_);
        thread_.detach();
        Post([this] { delete this; });
        return;
    }
    // From another thread the loop is stopped and the thread joined before the delete, so no job
    // is still working on the object when it goes.
    g_main_loop_quit(loop_);
    thread_.join();
    (void)sync;  // always synchronous
    delete this;
}

int Engine::setChannelProfile(int profile) {
    // Checked but not kept: the pipeline is the same for both profiles.
    return profile == 0 || profile == 1 ? 0 : ERR_INVALID_ARGUMENT;
}

int Engine::setClientRole(int role) {
    // Checked but not kept: both roles send and receive.
    return role == 1 || role == 2 ? 0 : ERR_INVALID_ARGUMENT;
}

// The refusals come before any member is changed, so a rejected join leaves a running preview as
// it was.
int Engine::joinChannel(const char* token, const char* channelId, const char* info, uid_t uid) {
    (void)token;
    (void)info;
    int result = 0;
    RunSync([&] {
        if (!initialized_) {
            result = ERR_NOT_INITIALIZED;
            return;
        }
        // The name must have 1 to 64 bytes; strlen counts bytes, so accented letters use up more
        // than one.
        if (!channelId || !*channelId || std::strlen(channelId) > 64) {
            result = ERR_INVALID_ARGUMENT;
            return;
        }
        // There is no switching in place, not even to the same channel: leaveChannel has to come
        // first.
        if (joined_) {
            result = ERR_JOIN_CHANNEL_REJECTED;
            return;
        }
        auto directory = std::make_unique<ChannelDirectory>(channelId);
        if (!directory->valid()) {
            result = ERR_REFUSED;
            return;
        }
        // Done before the clash check, so a drawn uid is checked like a given one. The caller
        // learns it from onJoinChannelSuccess.
        if (uid == 0) uid = RandomSsrc();
        // The uid must be unique among processes. An entry that carries this process's own pid is
        // not counted as a clash.
        for (const auto& e : directory->Scan())
            if (e.uid == uid && e.pid != getpid()) {
                result = ERR_JOIN_CHANNEL_REJECTED;
                return;
            }
        // These members are set before Build, because Build reads joined_ to decide on the network
        // part and its Publish needs the directory and the uid.
        directory_ = std::move(directory);
        channel_ = channelId;
        uid_ = uid;
        joined_ = true;
        connectionLost_ = false;
        // Cleared so that the grace after a regained folder, left from an earlier channel, doesn't
        // delay the first departures in this one.
        rejoinedAt_ = {};
        joinedAt_ = Clock::now();
        txBytes_ = rxBytes_ = 0;
        // The preview's pipeline gives way to the channel's, which has the preview too: left
        // running, its camera thread would go on feeding this engine's taps after release.
        Teardown();
        if (!Build()) {
            // joined_ is cleared before the preview is built again, so that the second Build
            // leaves the network out. A preview that was running before the failed join thus comes
            // back.
            joined_ = false;
            Teardown();
            if (previewing_) Build();
            directory_.reset();
            result = ERR_FAILED;
            return;
        }
        Publish();
        // The job gets copies: by the time it runs the members could belong to another channel.
        const std::string channel = channel_;
        const uid_t own = uid_;
        // After the call has returned, and before anybody else is reported.
        Post([this, channel, own] {
            // The channel may have been left between the call and this job.
            if (!joined_) return;
            if (handler_)
                handler_->onJoinChannelSuccess(
                    channel.c_str(), own,
                    int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                              joinedAt_)
                            .count()));
            // Reports those already in the channel now, without waiting for the first tick of the
            // scan timer.
            ScanPeers();
        });
    });
    return result;
}

int Engine::leaveChannel() {
    int result = 0;
    RunSync([&] {
        // Leaving without having joined is no error, and no callback follows.
        if (!joined_) return;
        directory_->Remove(uid_);
        RtcStats stats;
        // The byte totals grow in ReportStats, so they reach up to the last report and not to this
        // moment. They are read here, before the rebuild.
        stats.duration = unsigned(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - joinedAt_).count());
        stats.txBytes = unsigned(txBytes_);
        stats.rxBytes = unsigned(rxBytes_);
        // Has to come before Rebuild, which reads it: the new pipeline then holds at most the
        // preview.
        joined_ = false;
        Rebuild();
        {
            // The engine thread alone changes peers_, so it may read the map without the lock. It
            // writes under the lock because Tap and Level read it from outside.
            std::lock_guard<std::mutex> lock(mu_);
            peers_.clear();
        }
        directory_.reset();
        if (handler_) handler_->onLeaveChannel(stats);
    });
    return result;
}

int Engine::queryInterface(int iid, void** inter) {
    if (!inter) return ERR_INVALID_ARGUMENT;
    *inter = nullptr;
    // The output is already null here, so an unknown id leaves no stale pointer with the caller.
    switch (iid) {
        case AGORA_IID_RTC_ENGINE_PARAMETER:
            *inter = NewParameterInterface(this);
            return 0;
        case AGORA_IID_AUDIO_DEVICE_MANAGER:
            *inter = NewAudioDeviceManager(this);
            return 0;
        case AGORA_IID_VIDEO_DEVICE_MANAGER:
            *inter = NewVideoDeviceManager(this);
            return 0;
        default:
            return ERR_INVALID_ARGUMENT;
    }
}

// The flag is one of the engine's members, passed by reference so that it is compared and changed
// on the engine thread.
void Engine::SetEnabled(bool& flag, bool on) {
    RunSync([&] {
        // A rebuild interrupts all streams and gives them new ids, so a setting that is already in
        // force must not cause one.
        if (flag == on) return;
        flag = on;
        Rebuild();
    });
}

int Engine::enableVideo() {
    SetEnabled(videoEnabled_, true);
    return 0;
}

int Engine::disableVideo() {
    // In a channel the rebuilt pipeline publishes its entry anew, now with videoMuted set; that is
    // how the others hear of it.
    SetEnabled(videoEnabled_, false);
    return 0;
}

int Engine::enableAudio() {
    SetEnabled(audioEnabled_, true);
    return 0;
}

int Engine::disableAudio() {
    SetEnabled(audioEnabled_, false);
    return 0;
}

int Engine::setVideoProfile(int profile, bool swapWidthAndHeight) {
    // The encoder configuration names the picture; a profile keeps it.
    (void)swapWidthAndHeight;
    // Negative numbers are refused; any other profile is accepted without effect on the picture.
    return profile >= 0 ? 0 : ERR_INVALID_ARGUMENT;
}

int Engine::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
    // Sizes from 16 x 16 to 1920 x 1080, 1 to 60 frames a second. The check stands outside RunSync
    // because it looks at the argument alone.
    if (config.dimensions.width < 16 || config.dimensions.height < 16 ||
        config.dimensions.width > 1920 || config.dimensions.height > 1080 || config.frameRate < 1 ||
        config.frameRate > 60 || config.bitrate < 0)
        return ERR_INVALID_ARGUMENT;
    RunSync([&] {
        // Compared before the old settings are overwritten. A difference in the remaining fields
        // is stored but doesn't interrupt the streams.
        const bool changed = config.dimensions.width != encoder_.dimensions.width ||
                             config.dimensions.height != encoder_.dimensions.height ||
                             config.frameRate != encoder_.frameRate ||
                             config.bitrate != encoder_.bitrate;
        encoder_ = config;
        if (changed) Rebuild();
    });
    return 0;
}

int Engine::setupLocalVideo(const VideoCanvas& canvas) {
    RunSync([&] {
        // Kept even when no pipeline exists: Build ends with SyncRenders, which then picks the
        // window up.
        localView_ = canvas.view;
        SyncRenders();
    });
    return 0;
}

int Engine::setupRemoteVideo(const VideoCanvas& canvas) {
    // Zero stands for the local user here, and UidOfSsrc returns it for "nobody", so it can't name
    // a remote window.
    if (canvas.uid == 0) return ERR_INVALID_ARGUMENT;
    RunSync([&] {
        // The window may be named before its user has joined; SyncRenders runs again when the
        // entry or the stream turns up. A null view forgets the window, and SyncRenders then
        // removes what draws in it.
        if (canvas.view)
            remoteViews_[canvas.uid] = canvas.view;
        else
            remoteViews_.erase(canvas.uid);
        SyncRenders();
    });
    return 0;
}

int Engine::startPreview() {
    int result = 0;
    RunSync([&] {
        if (!initialized_) {
            result = ERR_NOT_INITIALIZED;
            return;
        }
        // Set ahead of the next check, so calling this again during a preview brings another
        // onCameraReady with the next picture.
        cameraReadyPending_ = true;
        if (previewing_) return;
        previewing_ = true;
        // In a channel the camera already runs in the channel's pipeline, so the preview is no
        // more than a window on it.
        if (!joined_) {
            if (!Build()) {
                // The half-built pipeline is taken down and the flag reset, so a later call can
                // try again.
                previewing_ = false;
                Teardown();
                result = ERR_FAILED;
            }
        } else {
            SyncRenders();
        }
    });
    return result;
}

int Engine::stopPreview() {
    RunSync([&] {
        if (!previewing_) return;
        previewing_ = false;
        // In a channel the camera goes on for the others and just the window goes; otherwise the
        // pipeline had no other use.
        if (joined_)
            SyncRenders();
        else
            Teardown();
    });
    return 0;
}

const char* EngineVersion(int* build) {
    // The build number is optional: null is accepted.
    if (build) *build = kBuild;
    return kVersion;
}

const char* Engine::getVersion(int* build) {
    return EngineVersion(build);
}

int Engine::SelectDevice(int kind, const std::string& id) {
    const auto k = static_cast<DeviceKind>(kind);
    // An unknown id is refused before anything changes, so the device in use stays.
    if (!HasDevice(k, id)) return ERR_INVALID_ARGUMENT;
    RunSync([&] {
        // The slot is chosen and compared inside the job, because Build reads these ids on the
        // engine thread.
        std::string& slot = k == DeviceKind::Camera       ? cameraId_
                            : k == DeviceKind::Microphone ? microphoneId_
                                                          : speakerId_;
        if (slot == id) return;
        slot = id;
        // The device element is created in Build, so a new choice takes a new pipeline. Without an
        // active one this merely stores the id for later.
        Rebuild();
    });
    return 0;
}

// ---- Pipeline -------------------------------------------------------------------------------

void Engine::Rebuild() {
    // Both halves run on the engine thread in one go, so no other job sees the state between them.
    Teardown();
    if (Active() && !Build()) {
        // A failed Build leaves its parts behind for this to remove. The error goes to the handler
        // because the calls that lead here have no result to carry it.
        Teardown();
        if (handler_) handler_->onError(ERR_FAILED, "the media pipeline could not be built");
    }
}

// The order counts: stream ids before the network, which announces them; the network before the
// senders, which link to rtpbin; and the settings before the start. On false the caller must run
// Teardown, which copes with any half-finished state.
bool Engine::Build() {
    pipeline_ = gst_pipeline_new("rtc");
    // A snapshot for MakeSpeaker, which also runs in streaming threads, while speakerId_ may be
    // changed on this one.
    builtSpeakerId_ = speakerId_;
    // On the engine thread, whose default context is the engine's: the watch runs there.
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
    gst_bus_add_watch(
        bus,
        [](GstBus*, GstMessage* m, gpointer self) {
            static_cast<Engine*>(self)->OnBusMessage(m);
            return gboolean(TRUE);
        },
        this);
    gst_object_unref(bus);

    if (joined_) {
        // Fresh stream ids for fresh streams: a receiver takes the old ones for gone, and would
        // sort the new packets out of the old sequence for a long while.
        videoSsrc_ = RandomSsrc();
        // Zero tells the others that there is no low stream; ChosenVideoSsrc then stays with the
        // main one.
        videoLowSsrc_ = dualStream_ && videoEnabled_ ? RandomSsrc() : 0;
        audioSsrc_ = RandomSsrc();
        if (!BuildNetwork()) return false;
    }
    // Outside a channel the camera is built without encoders, for the preview. Sound has no such
    // use, so it is built just for a channel.
    if (videoEnabled_ && !BuildVideoSend(joined_)) return false;
    if (joined_ && audioEnabled_ && !BuildAudioSend()) return false;
    // Applied before the pipeline starts, so that a muted microphone or camera doesn't let its
    // first buffers through.
    ApplyMutes();
    ApplyLoss();
    ApplyLevelInterval();
    // Live sources and sinks may still be on their way to playing when this returns; that isn't a
    // failure, and later errors arrive on the bus.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return false;
    if (joined_) {
        Publish();  // the new ports
        // After a rebuild the participants are still known but the new UDP sinks have no
        // receivers, so each one is added again. On a first join the map is empty.
        for (auto& [uid, peer] : peers_) SetPeerClients(peer.entry, true);
        scanTimer_ = AddTimer(kScanMs, [this] {
            ScanPeers();
            return true;
        });
        // The rates of the first report count from here; Teardown has set the counters back to
        // match.
        lastStats_ = Clock::now();
        statsTimer_ = AddTimer(kStatsMs, [this] {
            ReportStats();
            return true;
        });
        ArmVolumeTimer();
    }
    SyncRenders();
    DropTimer(renderTimer_);
    renderTimer_ = AddTimer(kRenderRefreshMs, [this] {
        RefreshRenders();
        return true;
    });
    return true;
}

// May be called at any stage of a Build, and twice in a row. peers_ and the settings are kept, so
// a rebuild goes on with the same participants.
void Engine::Teardown() {
    // The timers go first, since their functions use the elements and maps that are cleared below.
    DropTimer(renderTimer_);
    DropTimer(scanTimer_);
    DropTimer(statsTimer_);
    DropTimer(volumeTimer_);
    if (pipeline_) {
        // Going to the null state waits for the streaming threads to end, so no probe touches the
        // maps afterwards. mu_ must not be held here: a probe waiting for it would keep its
        // thread, and with it this call, from finishing.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline_));
        // Each Build adds a watch that carries a pointer to this engine; it must not outlive its
        // pipeline.
        gst_bus_remove_watch(bus);
        gst_object_unref(bus);
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
    }
    // These pointers were borrowed from the pipeline, which is gone. The functions that apply
    // settings take null for "not built" and skip it.
    rtpbin_ = captureValve_ = sendValve_ = sendValveLow_ = micVolume_ = localLevel_ = nullptr;
    lossVideo_ = lossAudio_ = nullptr;
    for (auto& s : sinks_) s = nullptr;
    // Closed after the pipeline has stopped using them. The UDP elements were told not to close
    // them, so this reference is the one that ends the socket and frees the port.
    for (auto& s : sockets_)
        if (s) {
            g_object_unref(s);
            s = nullptr;
        }
    // The tee pad came with a reference of its own when it was requested, so it has to be given
    // back apart from the pipeline.
    if (localRender_.teePad) gst_object_unref(localRender_.teePad);
    localRender_ = Render{};
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [ssrc, chain] : chains_)
        if (chain.render.teePad) gst_object_unref(chain.render.teePad);
    chains_.clear();
    // Each tap holds a reference to its latest picture.
    for (auto& [ssrc, tap] : taps_)
        if (tap.last) gst_buffer_unref(tap.last);
    taps_.clear();
    levels_.clear();
    firstFrameSeen_.clear();
    firstFrameReported_.clear();
    lastCounters_.clear();
    // New stream ids start counting at zero, so the old totals would make the first differences
    // wrong.
    lastSentOctets_[0] = lastSentOctets_[1] = 0;
    lastSentFrames_ = 0;
    sentFrames_.clear();
}

// Runs in the streaming thread that brought the picture, once for each picture, and so keeps to a
// few assignments under the lock.
GstPadProbeReturn Engine::TapProbe(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
    auto* self = static_cast<Engine*>(user);
    // Tells which stream the pad belongs to, as stored by AddTapAndTee; 0 is the own camera.
    const uint32_t ssrc = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(pad), "rtc-ssrc"));
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    int width = 0, height = 0;
    // Read with each picture, so that a sender who changes its size is followed without further
    // notice.
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        GstStructure* s = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(s, "width", &width);
        gst_structure_get_int(s, "height", &height);
        gst_caps_unref(caps);
    }
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(self->mu_);
        auto& tap = self->taps_[ssrc];
        ++tap.frames;
        tap.width = width;
        tap.height = height;
        // The newest picture is kept by reference, not copied, and the one before it is let go.
        // Tap can therefore read a pixel even between two pictures.
        if (tap.last) gst_buffer_unref(tap.last);
        tap.last = gst_buffer_ref(buffer);
        if (!self->firstFrameSeen_.count(ssrc)) {
            self->firstFrameSeen_.insert(ssrc);
            first = true;
        }
    }
    if (ssrc == 0) {
        // The first picture of the camera after a preview was asked for.
        self->Post([self] {
            if (self->cameraReadyPending_ && self->previewing_) {
                self->cameraReadyPending_ = false;
                if (self->handler_) self->handler_->onCameraReady();
            }
        });
    } else if (first) {
        // Posted and not waited for: the engine thread may be in Teardown at this moment, waiting
        // for this very thread to end.
        self->Post([self] { self->ReportFirstFrames(); });
    }
    return GST_PAD_PROBE_OK;
}

// The decoded or captured picture in a form the tap reads, handed to a tee for the renderers.
static GstElement* AddTapAndTee(GstBin* bin, GstElement* upstream, uint32_t ssrc,
                                GstPadProbeCallback probe, gpointer user,
                                std::vector<GstElement*>* added) {
    // BGRx has four bytes a pixel with blue first, the layout in which Tap looks up its colours.
    // Returns the tee, to which SyncRender attaches a window, or null when a link fails.
    GstElement* convert = Make("videoconvert");
    GstElement* filter =
        Capsfilter(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr));
    GstElement* tee = Make("tee");
    GstElement* sink = Make("fakesink");
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    // The tap never waits, so it runs in the thread that brings the picture: a queue there
    // would cost a thread and two switches a picture for every stream.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    if (!AddChain(bin, {convert, filter, tee, sink})) return nullptr;
    if (!gst_element_link(upstream, convert)) return nullptr;
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    // One probe function serves all streams, so the pad has to carry the stream id.
    g_object_set_data(G_OBJECT(pad), "rtc-ssrc", GUINT_TO_POINTER(ssrc));
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, probe, user, nullptr);
    gst_object_unref(pad);
    // A received stream notes these elements in order to remove them when it ends. The camera
    // passes null, since its elements stay as long as the pipeline.
    if (added) added->insert(added->end(), {convert, filter, tee, sink});
    return tee;
}

bool Engine::BuildVideoSend(bool network) {
    bool fellBack = false;
    GstElement* source = CreateDeviceElement(DeviceKind::Camera, cameraId_, &fellBack);
    // A missing camera doesn't fail the build: the test picture takes its place and the
    // application is told.
    if (fellBack && handler_) handler_->onWarning(1, "camera not found, using the test camera");
    // A pattern is a property of the test source, so it is set when the source is a replacement,
    // when no camera was chosen or when the test camera was. Sources of real cameras are left
    // alone.
    if (source && !testPattern_.empty() &&
        (fellBack || cameraId_.empty() || cameraId_ == kTestCameraId))
        gst_util_set_object_arg(G_OBJECT(source), "pattern", testPattern_.c_str());
    // Sits in front of the tee, so switching the capture off stops the preview, the tap and both
    // sent streams together.
    captureValve_ = Make("valve");
    GstElement* convert = Make("videoconvert");
    GstElement* scale = Make("videoscale");
    GstElement* rate = Make("videorate");
    GstElement* caps = Capsfilter(
        VideoRawCaps(encoder_.dimensions.width, encoder_.dimensions.height, encoder_.frameRate));
    GstElement* tee = Make("tee");
    if (tee) g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    if (!AddChain(GST_BIN(pipeline_), {source, convert, scale, rate, caps, captureValve_, tee}))
        return false;
    // The camera's tap is stream 0, the number that Tap uses for the own picture.
    if (!AddTapAndTee(GST_BIN(pipeline_), tee, 0, &Engine::TapProbe, this, nullptr)) return false;
    localRender_.tee = tee;
    // A preview ends at the tee; what follows needs rtpbin.
    if (!network) return true;

    // The main stream and, when asked for, the low one, into one RTP session.
    GstElement* funnel = Make("rtpfunnel");
    if (!AddChain(GST_BIN(pipeline_), {funnel})) return false;
    // The pictures branch off behind the tee, so muting the sent video leaves the preview running.
    sendValve_ = AddVideoEncoder(tee, funnel, encoder_.dimensions.width, encoder_.dimensions.height,
                                 encoder_.frameRate, encoder_.bitrate, videoSsrc_, true);
    if (!sendValve_) return false;
    if (dualStream_) {
        sendValveLow_ =
            AddVideoEncoder(tee, funnel, lowStream_.dimensions.width, lowStream_.dimensions.height,
                            lowStream_.frameRate, lowStream_.bitrate, videoLowSsrc_, false);
        if (!sendValveLow_) return false;
    }
    // Asking for this pad makes rtpbin add its send_rtp_src_0 pad, and OnPadAdded connects that to
    // the sink. It therefore needs the loss element and sinks_, which BuildNetwork has filled in
    // by now.
    return gst_element_link_pads(funnel, "src", rtpbin_, "send_rtp_sink_0");
}

GstElement* Engine::AddVideoEncoder(GstElement* tee, GstElement* funnel, int width, int height,
                                    int fps, int kbps, uint32_t ssrc, bool counted) {
    // The tee gives the configured size and rate already: a stream of those takes the pictures
    // as they are. A videorate holds each picture until the next one comes (a frame's delay),
    // so it is there only for a stream of another rate.
    std::vector<GstElement*> chain{LeakyQueue(3)};
    // With a camera picture of 640 x 360 at 15, a low stream of 320 x 180 at 15 gets a scaler and
    // a caps filter but no videorate.
    const bool resize = width != encoder_.dimensions.width || height != encoder_.dimensions.height;
    const bool retime = fps != encoder_.frameRate;
    if (resize) chain.push_back(Make("videoscale"));
    if (retime) chain.push_back(Make("videorate"));
    if (resize || retime) chain.push_back(Capsfilter(VideoRawCaps(width, height, fps)));
    GstElement* queue = chain.front();
    // In front of the encoder, so a muted stream costs no encoding. The element is returned for
    // ApplyMutes; null means failure.
    GstElement* valve = Make("valve");
    GstElement* encoder = Make("vp8enc");
    GstElement* pay = Make("rtpvp8pay");
    chain.insert(chain.end(), {valve, encoder, pay});
    if (encoder) {
        // Real time, constant rate, a key frame every second so that a late joiner soon sees
        // a picture.
        g_object_set(encoder, "deadline", gint64(1), "target-bitrate", kbps * 1000,
                     "keyframe-max-dist", fps, "lag-in-frames", 0, "cpu-used", 8, "threads", 1,
                     nullptr);
        gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
    }
    // The id has to be the one in the published entry, because receivers find the sender of a
    // stream by comparing the two.
    if (pay) g_object_set(pay, "pt", kPayloadVp8, "ssrc", ssrc, nullptr);
    if (!AddChain(GST_BIN(pipeline_), chain) || !gst_element_link(tee, queue) ||
        !gst_element_link(pay, funnel))
        return nullptr;
    // Counted at the encoder's input, behind the valve: pictures dropped by a mute don't raise the
    // reported frame rate. Just the main stream is counted, so a low one doesn't double the
    // number.
    if (counted) {
        GstPad* pad = gst_element_get_static_pad(encoder, "sink");
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad*, GstPadProbeInfo*, gpointer user) {
                auto* self = static_cast<Engine*>(user);
                std::lock_guard<std::mutex> lock(self->mu_);
                ++self->sentFrames_[0];
                return GST_PAD_PROBE_OK;
            },
            this, nullptr);
        gst_object_unref(pad);
    }
    return valve;
}

// Adds the mixer's sounds to each buffer on its way into the element, within that element's
// streaming thread. The element must receive the format of AudioCaps.
void Engine::AddMixProbe(GstElement* element, SoundMixer::Output output) {
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    g_object_set_data(G_OBJECT(pad), "rtc-output", GINT_TO_POINTER(int(output)));
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad* pad, GstPadProbeInfo* info, gpointer user) {
            auto* self = static_cast<Engine*>(user);
            const auto output =
                SoundMixer::Output(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(pad), "rtc-output")));
            // A buffer may be shared with other holders, and then this makes a copy. The call
            // gives up the old reference, so the probe has to be handed the new buffer in the next
            // statement or the element would get one that is gone.
            GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
            GstMapInfo map;
            if (gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) {
                // Bytes to samples: a buffer of 640 bytes holds 320.
                self->mixer_.Mix(output, reinterpret_cast<int16_t*>(map.data), map.size / 2);
                gst_buffer_unmap(buffer, &map);
            }
            return GST_PAD_PROBE_OK;
        },
        this, nullptr);
    gst_object_unref(pad);
}

bool Engine::BuildAudioSend() {
    bool fellBack = false;
    GstElement* source = CreateDeviceElement(DeviceKind::Microphone, microphoneId_, &fellBack);
    if (fellBack && handler_)
        handler_->onWarning(1, "microphone not found, using the test microphone");
    GstElement* convert = Make("audioconvert");
    GstElement* resample = Make("audioresample");
    GstElement* caps = Capsfilter(AudioCaps());
    micVolume_ = Make("volume");
    // OnBusMessage knows the own microphone by this name. The element comes after the volume, so
    // it measures what is really sent: sounds included, silence when muted.
    localLevel_ = Make("level", "level_local");
    GstElement* encoder = Make("opusenc");
    GstElement* pay = Make("rtpopuspay");
    if (encoder) g_object_set(encoder, "bitrate", 32000, nullptr);
    if (pay) g_object_set(pay, "pt", kPayloadOpus, "ssrc", audioSsrc_, nullptr);
    if (!AddChain(GST_BIN(pipeline_),
                  {source, convert, resample, caps, micVolume_, localLevel_, encoder, pay}))
        return false;
    // The sounds enter in front of the volume element's mute, so muting the microphone silences
    // the published sounds for the others too.
    AddMixProbe(micVolume_, SoundMixer::Published);

    // What is played here: the sounds, published or not, on the selected speaker.
    GstElement* silence = Make("audiotestsrc");
    if (silence) {
        // A fiftieth of a second for each buffer, that is 20 ms, so a sound that is started or
        // stopped is heard without much delay.
        g_object_set(silence, "is-live", TRUE, "samplesperbuffer", kSampleRate / 50, nullptr);
        gst_util_set_object_arg(G_OBJECT(silence), "wave", "silence");
    }
    GstElement* monitorCaps = Capsfilter(AudioCaps());
    GstElement* monitorVolume = Make("volume");
    GstElement* speaker = MakeSpeaker();
    if (!AddChain(GST_BIN(pipeline_), {silence, monitorCaps, monitorVolume, speaker})) return false;
    AddMixProbe(monitorVolume, SoundMixer::Local);
    // As with the video, rtpbin answers this link with a send_rtp_src_1 pad, which OnPadAdded
    // connects.
    return gst_element_link_pads(pay, "src", rtpbin_, "send_rtp_sink_1");
}

bool Engine::BuildNetwork() {
    // In the order video RTP, video RTCP, audio RTP, audio RTCP. sinks_, Publish and
    // SetPeerClients count on the same order. When one can't be bound, those already open are left
    // to Teardown.
    for (auto& s : sockets_) {
        s = BindLoopback();
        if (!s) return false;
    }
    rtpbin_ = Make("rtpbin");
    if (!rtpbin_) return false;
    // With autoremove, rtpbin drops the pad of a stream that has ended or timed out, which leads
    // to OnPadRemoved and the removal of its decoding chain.
    g_object_set(rtpbin_, "latency", guint(kJitterLatencyMs), "autoremove", TRUE, nullptr);
    // Added before anything else can fail, so that the pipeline frees it.
    gst_bin_add(GST_BIN(pipeline_), rtpbin_);
    // May be called from a streaming thread, or from the engine thread while the senders are being
    // linked.
    g_signal_connect(rtpbin_, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                         static_cast<Engine*>(self)->OnPadAdded(pad);
                     }),
                     this);
    g_signal_connect(rtpbin_, "pad-removed",
                     G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer self) {
                         static_cast<Engine*>(self)->OnPadRemoved(pad);
                     }),
                     this);
    // A UDP packet carries no caps, so the receiving side has to state them. The index is the
    // session number, 0 for video and 1 for audio.
    const char* rtpCaps[2] = {
        "application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=96",
        "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=97"};
    for (unsigned session = 0; session < 2; ++session) {
        GSocket* rtp = sockets_[session * 2];
        GSocket* rtcp = sockets_[session * 2 + 1];
        GstElement* rtpSrc = Make("udpsrc");
        GstElement* rtcpSrc = Make("udpsrc");
        GstElement* loss = Make("identity");
        GstElement* rtpSink = Make("multiudpsink");
        GstElement* rtcpSink = Make("multiudpsink");
        if (!rtpSrc || !rtcpSrc || !loss || !rtpSink || !rtcpSink) return false;
        GstCaps* caps = gst_caps_from_string(rtpCaps[session]);
        // The source and the sink of a port share one socket, and sockets_ owns it. If either
        // element closed it on stopping, the other would lose it as well.
        g_object_set(rtpSrc, "socket", rtp, "close-socket", FALSE, "caps", caps, nullptr);
        gst_caps_unref(caps);
        caps = gst_caps_from_string("application/x-rtcp");
        g_object_set(rtcpSrc, "socket", rtcp, "close-socket", FALSE, "caps", caps, nullptr);
        gst_caps_unref(caps);
        // Packets leave as soon as they are ready, without waiting for the clock. A sink that has
        // had no data yet, as in an empty channel, must not hold back the start of the pipeline.
        g_object_set(rtpSink, "socket", rtp, "close-socket", FALSE, "sync", FALSE, "async", FALSE,
                     nullptr);
        g_object_set(rtcpSink, "socket", rtcp, "close-socket", FALSE, "sync", FALSE, "async", FALSE,
                     nullptr);
        gst_bin_add_many(GST_BIN(pipeline_), rtpSrc, rtcpSrc, loss, rtpSink, rtcpSink, nullptr);
        const std::string n = std::to_string(session);
        // The number in the pad name picks the session, and asking for the first of these pads
        // creates it. The session properties below can therefore be set only after this.
        if (!gst_element_link_pads(rtpSrc, "src", rtpbin_, ("recv_rtp_sink_" + n).c_str()) ||
            !gst_element_link_pads(rtcpSrc, "src", rtpbin_, ("recv_rtcp_sink_" + n).c_str()) ||
            !gst_element_link_pads(rtpbin_, ("send_rtcp_src_" + n).c_str(), rtcpSink, "sink"))
            return false;
        // Who was heard last, by the sender's stream id, for the silence rule.
        for (int isRtcp = 0; isRtcp < 2; ++isRtcp) {
            // Watched right behind the sockets, before rtpbin sorts or delays anything, so that
            // each arriving packet counts as a sign of life.
            GstPad* pad = gst_element_get_static_pad(isRtcp ? rtcpSrc : rtpSrc, "src");
            gst_pad_add_probe(
                pad, GST_PAD_PROBE_TYPE_BUFFER,
                isRtcp ? GstPadProbeCallback(+[](GstPad*, GstPadProbeInfo* info, gpointer self) {
                    GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
                    GstMapInfo map;
                    if (gst_buffer_map(b, &map, GST_MAP_READ)) {
                        // In RTCP the sender's id fills bytes 4 to 7, so a shorter packet is
                        // passed by.
                        if (map.size >= 8)
                            static_cast<Engine*>(self)->NoteHeard(ReadBe32(map.data + 4));
                        gst_buffer_unmap(b, &map);
                    }
                    return GST_PAD_PROBE_OK;
                })
                       : GstPadProbeCallback(+[](GstPad*, GstPadProbeInfo* info, gpointer self) {
                             GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
                             GstMapInfo map;
                             if (gst_buffer_map(b, &map, GST_MAP_READ)) {
                                 // In RTP the id stands at bytes 8 to 11, the end of the fixed
                                 // 12-byte header.
                                 if (map.size >= 12)
                                     static_cast<Engine*>(self)->NoteHeard(ReadBe32(map.data + 8));
                                 gst_buffer_unmap(b, &map);
                             }
                             return GST_PAD_PROBE_OK;
                         }),
                this, nullptr);
            gst_object_unref(pad);
        }
        sinks_[session * 2] = rtpSink;
        sinks_[session * 2 + 1] = rtcpSink;
        (session == 0 ? lossVideo_ : lossAudio_) = loss;
        // Reports every second, so a silent participant is noticed in a few seconds, and
        // under our stream id even while nothing is sent.
        GObject* rtpSession = nullptr;
        g_signal_emit_by_name(rtpbin_, "get-internal-session", session, &rtpSession);
        if (rtpSession) {
            // Our own id in each session has to be the published one: it is what the others look
            // up in heard_ to tell silence from a muted sender. The interval is in nanoseconds.
            g_object_set(rtpSession, "rtcp-min-interval", guint64(GST_SECOND), "internal-ssrc",
                         session == 0 ? videoSsrc_ : audioSsrc_, nullptr);
            g_object_unref(rtpSession);
        }
    }
    return true;
}

// Handles two kinds of pads: the outgoing ones that appear while the senders are linked, and one
// for each stream that starts to arrive. The latter come on a streaming thread, so nothing here
// waits for the engine thread.
void Engine::OnPadAdded(GstPad* pad) {
    gchar* name = gst_pad_get_name(pad);
    unsigned session = 0, ssrc = 0, pt = 0;
    // The name holds all that is needed: recv_rtp_src_0_305419896_96 is session 0, stream
    // 305419896, payload 96.
    const bool received = std::sscanf(name, "recv_rtp_src_%u_%u_%u", &session, &ssrc, &pt) == 3;
    const bool sent = g_str_has_prefix(name, "send_rtp_src_");
    if (sent) std::sscanf(name, "send_rtp_src_%u", &session);
    g_free(name);
    GstBin* bin = GST_BIN(pipeline_);
    if (sent) {
        // What rtpbin sends goes through the loss element (the bad-network option) out.
        const unsigned s = session == 1 ? 1 : 0;
        GstElement* loss = s == 0 ? lossVideo_ : lossAudio_;
        // BuildNetwork put the loss element and the UDP sink into the pipeline unlinked; the path
        // from rtpbin to the socket is closed here.
        GstPad* sink = gst_element_get_static_pad(loss, "sink");
        gst_pad_link(pad, sink);
        gst_object_unref(sink);
        gst_element_link(loss, sinks_[s * 2]);
        gst_element_sync_state_with_parent(loss);
        return;
    }
    // Other pads, such as those for RTCP, were linked by name in BuildNetwork.
    if (!received) return;
    RemoteChain chain;
    chain.ssrc = ssrc;
    chain.video = session == 0;
    std::vector<GstElement*> elements;
    GstElement* head = nullptr;
    if (chain.video) {
        // Ahead of the decoder, so a stream that is muted or not chosen is dropped as packets and
        // costs no decoding.
        chain.valve = Make("valve");
        GstElement* depay = Make("rtpvp8depay");
        GstElement* decoder = Make("vp8dec");
        elements = {chain.valve, depay, decoder};
        if (!AddChain(bin, elements)) return;
        // Appends its elements to the list, so the whole chain can later be removed together.
        GstElement* tee = AddTapAndTee(bin, decoder, ssrc, &Engine::TapProbe, this, &elements);
        if (!tee) return;
        chain.render.tee = tee;
        head = chain.valve;
    } else {
        GstElement* depay = Make("rtpopusdepay");
        GstElement* decoder = Make("opusdec");
        GstElement* convert = Make("audioconvert");
        GstElement* resample = Make("audioresample");
        chain.volume = Make("volume");
        // The id in the name is the way back: OnBusMessage reads it from the messages, and
        // ApplyParameter finds the level elements by the prefix.
        GstElement* level = Make("level", ("level_" + std::to_string(ssrc)).c_str());
        GstElement* sink = MakeSpeaker();
        elements = {depay, decoder, convert, resample, chain.volume, level, sink};
        if (!AddChain(bin, elements)) return;
        if (level) g_object_set(level, "post-messages", TRUE, "interval", LevelInterval(), nullptr);
        head = depay;
    }
    chain.elements = elements;
    {
        // Entered before the first packet can flow. The lock is needed because the engine thread
        // walks the same map.
        std::lock_guard<std::mutex> lock(mu_);
        chains_[ssrc] = chain;
    }
    // Elements added to a running pipeline start out stopped. They are brought up before the pad
    // is linked, since a first packet pushed into a stopped chain would end in an error.
    for (GstElement* e : elements) gst_element_sync_state_with_parent(e);
    GstPad* sink = gst_element_get_static_pad(head, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    // Valves, mutes and windows are the engine thread's business, so they follow as a job.
    Post([this] {
        ApplyMutes();
        SyncRenders();
    });
}

void Engine::OnPadRemoved(GstPad* pad) {
    unsigned session = 0, ssrc = 0, pt = 0;
    if (std::sscanf(GST_PAD_NAME(pad), "recv_rtp_src_%u_%u_%u", &session, &ssrc, &pt) != 3) return;
    // The removal can't happen in place: stopping elements waits for their streaming threads, and
    // this may be one of them.
    Post([this, ssrc] {
        RemoteChain chain;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = chains_.find(ssrc);
            // Teardown clears the map, so a job posted by a pad that went with its pipeline finds
            // nothing and ends here.
            if (it == chains_.end()) return;
            // Taken out of the map first and dismantled without the lock. Stopping the elements
            // waits for their threads, and those may be waiting for mu_ in TapProbe.
            chain = it->second;
            chains_.erase(it);
            auto tap = taps_.find(ssrc);
            if (tap != taps_.end()) {
                if (tap->second.last) gst_buffer_unref(tap->second.last);
                taps_.erase(tap);
            }
            // Forgotten, so that a stream returning under the same id is reported as new.
            firstFrameSeen_.erase(ssrc);
            firstFrameReported_.erase(ssrc);
        }
        if (!pipeline_) return;
        if (chain.render.branch) {
            // An element has to be stopped before the bin lets go of it, as the bin's reference is
            // the last one.
            gst_element_set_state(chain.render.branch, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline_), chain.render.branch);
        }
        if (chain.render.teePad) gst_object_unref(chain.render.teePad);
        for (GstElement* e : chain.elements) {
            gst_element_set_state(e, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline_), e);
        }
    });
}

// ---- Rendering ------------------------------------------------------------------------------

void Engine::SyncRender(Render& render, view_t want) {
    // Nothing happens when the window is already the right one, so SyncRenders can be called after
    // any change without disturbing pictures on the screen.
    if (!pipeline_ || !render.tee || render.view == want) return;
    if (render.branch) {
        GstElement* branch = render.branch;
        GstPad* teePad = render.teePad;
        render.branch = nullptr;
        render.teePad = nullptr;
        // Cut the branch off where no buffer is passing, then take it down here.
        GstPad* sink = gst_element_get_static_pad(branch, "sink");
        gst_pad_unlink(teePad, sink);
        gst_object_unref(sink);
        // This gives the pad back to the tee; the reference that came with the request is separate
        // and is dropped next.
        gst_element_release_request_pad(render.tee, teePad);
        gst_object_unref(teePad);
        gst_element_set_state(branch, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(pipeline_), branch);
    }
    // Stays null on the early exits below, so the next SyncRenders tries again.
    render.view = nullptr;
    if (!want) return;
    if (!std::getenv("DISPLAY")) {
        if (handler_) handler_->onWarning(2, "no display to draw the video on");
        return;
    }
    GstElement* branch = gst_bin_new(nullptr);
    // The window gets a thread of its own and at most two waiting pictures; a slow display skips
    // some instead of holding up the tap and the encoders.
    GstElement* queue = LeakyQueue(2);
    GstElement* convert = Make("videoconvert");
    GstElement* sink = Make("ximagesink");
    if (!AddChain(GST_BIN(branch), {queue, convert, sink})) {
        // The branch has not been added to the pipeline yet, so it is freed here together with
        // what it holds.
        gst_object_unref(branch);
        return;
    }
    // Pictures are drawn when they come, not by the clock, and the running pipeline doesn't wait
    // for the new sink to get its first one. Mouse and keyboard stay with the window's owner.
    g_object_set(sink, "sync", FALSE, "async", FALSE, "force-aspect-ratio", TRUE, "handle-events",
                 FALSE, nullptr);
    // Given before the sink starts; without a handle it would open a window of its own.
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink), reinterpret_cast<guintptr>(want));
    SetBlackBackground(reinterpret_cast<std::uintptr_t>(want));
    GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
    // The queue sits inside the branch, and a tee outside can't link to it directly. The ghost pad
    // stands for it on the edge of the bin.
    gst_element_add_pad(branch, gst_ghost_pad_new("sink", queueSink));
    gst_object_unref(queueSink);
    gst_bin_add(GST_BIN(pipeline_), branch);
    GstPad* teePad = gst_element_request_pad_simple(render.tee, "src_%u");
    GstPad* branchSink = gst_element_get_static_pad(branch, "sink");
    // Started before the link, for the same reason as in OnPadAdded: the tee may push a picture at
    // once.
    gst_element_sync_state_with_parent(branch);
    gst_pad_link(teePad, branchSink);
    gst_object_unref(branchSink);
    render.branch = branch;
    render.teePad = teePad;
    render.view = want;
}

void Engine::RefreshRenders() {
    std::vector<GstElement*> branches;
    if (localRender_.branch) branches.push_back(localRender_.branch);
    {
        // Only the pointers are collected under the lock. Drawing can take a while, and TapProbe
        // needs mu_ for each picture.
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& [ssrc, chain] : chains_)
            if (chain.render.branch) branches.push_back(chain.render.branch);
    }
    // Branches change only on this thread, so they stay while this runs.
    for (GstElement* branch : branches) {
        // Returns a reference of its own, which is dropped after the redraw.
        GstElement* sink = gst_bin_get_by_interface(GST_BIN(branch), GST_TYPE_VIDEO_OVERLAY);
        if (!sink) continue;
        gst_video_overlay_expose(GST_VIDEO_OVERLAY(sink));
        gst_object_unref(sink);
    }
}

// Brings each window in line with the settings, the participants and the chosen streams. It
// changes just what differs, so callers needn't know what their change affects.
void Engine::SyncRenders() {
    if (!pipeline_) return;
    // The own picture is drawn when a preview is on, local rendering isn't switched off and a
    // window was given.
    SyncRender(localRender_, previewing_ && renderLocal_ ? localView_ : nullptr);
    // The ids are copied first because SyncRender must run without mu_: it starts and stops
    // elements and may call the handler.
    std::vector<uint32_t> ssrcs;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto& [ssrc, chain] : chains_)
            if (chain.video) ssrcs.push_back(ssrc);
    }
    for (uint32_t ssrc : ssrcs) {
        uid_t uid = 0;
        Render render;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Gives 0 while the sender's entry hasn't been read; such a stream gets no window yet.
            uid = UidOfSsrc(ssrc);
            render = chains_[ssrc].render;
        }
        uint32_t chosen = 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            chosen = ChosenVideoSsrc(uid);
        }
        auto view = remoteViews_.find(uid);
        // With two streams from one sender both may have a chain, but just the chosen one draws;
        // the other is asked for a null window and gives its branch up.
        SyncRender(render,
                   uid && chosen == ssrc && view != remoteViews_.end() ? view->second : nullptr);
        std::lock_guard<std::mutex> lock(mu_);
        // The changed copy goes back only if the chain is still there; indexing the map would
        // create an empty one.
        auto it = chains_.find(ssrc);
        if (it != chains_.end()) it->second.render = render;
    }
}

// ---- Participants ---------------------------------------------------------------------------

void Engine::ReportFirstFrames() {
    // A stream may bring pictures before its sender's entry was read: reported once both are.
    std::vector<std::tuple<uid_t, int, int>> report;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (uint32_t ssrc : firstFrameSeen_) {
            const uid_t uid = UidOfSsrc(ssrc);
            // A stream of unknown origin stays unmarked, and ScanPeers calls this again when its
            // sender is added. The camera's 0 matches nobody, since RandomSsrc doesn't give it
            // out.
            if (!uid || firstFrameReported_.count(ssrc)) continue;
            firstFrameReported_.insert(ssrc);
            const auto& tap = taps_[ssrc];
            report.emplace_back(uid, tap.width, tap.height);
        }
    }
    const int elapsed = int(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - joinedAt_).count());
    // Called after the lock is gone: a handler that mutes someone, say, gets to ApplyMutes, which
    // takes mu_ again.
    for (const auto& [uid, width, height] : report)
        if (handler_) handler_->onFirstRemoteVideoFrame(uid, width, height, elapsed);
}

uid_t Engine::UidOfSsrc(uint32_t ssrc) const {
    // Callers hold mu_. The low stream is compared only if there is one, because its 0 for "none"
    // would otherwise match the camera's 0.
    for (const auto& [uid, peer] : peers_)
        if (peer.entry.videoSsrc == ssrc || peer.entry.audioSsrc == ssrc ||
            (peer.entry.videoLowSsrc && peer.entry.videoLowSsrc == ssrc))
            return uid;
    return 0;
}

uint32_t Engine::ChosenVideoSsrc(uid_t uid) const {
    // Callers hold mu_. A wish for the low stream counts only while the sender has one: wish 1
    // with videoLowSsrc 0 gives the main stream, and the wish takes effect as soon as a low one is
    // published.
    auto peer = peers_.find(uid);
    if (peer == peers_.end()) return 0;
    auto wish = remoteStreamType_.find(uid);
    const bool low = wish != remoteStreamType_.end() && wish->second == 1;
    return low && peer->second.entry.videoLowSsrc ? peer->second.entry.videoLowSsrc
                                                  : peer->second.entry.videoSsrc;
}

void Engine::NoteHeard(uint32_t ssrc) {
    std::lock_guard<std::mutex> lock(mu_);
    // Called for each arriving packet. Ids that belong to nobody are noted too; they do no harm to
    // the silence rule, as ScanPeers looks up just the published ones.
    heard_[ssrc] = Clock::now();
}

// Each sink keeps a list of ports it sends to. Removing needs the ports that were added, so after
// a change ScanPeers passes the old entry for the removal and the new one for the addition.
void Engine::SetPeerClients(const ChannelEntry& e, bool add) {
    const uint16_t ports[4] = {e.videoPort, e.videoRtcpPort, e.audioPort, e.audioRtcpPort};
    for (int i = 0; i < 4; ++i)
        if (sinks_[i])
            g_signal_emit_by_name(sinks_[i], add ? "add" : "remove", "127.0.0.1", gint(ports[i]));
}

bool Engine::Publish() {
    // The callers that follow a settings change don't check for a channel; outside one this does
    // nothing.
    if (!joined_ || !directory_) return false;
    ChannelEntry e;
    e.uid = uid_;
    e.pid = getpid();
    e.videoPort = PortOf(sockets_[0]);
    e.videoRtcpPort = PortOf(sockets_[1]);
    e.audioPort = PortOf(sockets_[2]);
    e.audioRtcpPort = PortOf(sockets_[3]);
    e.videoSsrc = videoSsrc_;
    e.videoLowSsrc = videoLowSsrc_;
    e.audioSsrc = audioSsrc_;
    // The entry is the way the others learn of mutes, so each reason for sending nothing is folded
    // into one flag. Video counts as muted when it is muted, not sent, not captured or disabled.
    e.audioMuted = localAudioMuted_ || !audioEnabled_;
    e.videoMuted = localVideoMuted_ || !sendVideo_ || !captureVideo_ || !videoEnabled_;
    return directory_->Publish(e);
}

// Compares the directory with peers_ in three steps: is our own entry there, who has gone, and who
// is new or changed. Departures come first, so a uid taken over by another process is reported as
// leaving and then as joining.
void Engine::ScanPeers() {
    if (!joined_ || !directory_) return;
    std::vector<uint32_t> stale;
    const auto entries = directory_->Scan(&stale);
    std::map<uid_t, ChannelEntry> now;
    bool present = false;
    // An entry with our uid counts as ours only if it has our pid as well.
    for (const auto& e : entries) {
        if (e.uid != uid_)
            now[e.uid] = e;
        else
            present = e.pid == getpid();
    }
    const auto elapsed = [this] {
        return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - joinedAt_)
                       .count());
    };
    // The channel folder is where the others find us: without our entry there we are lost to
    // them until it can be written again.
    const bool reachable = present || Publish();
    // True just when the state flips: unreachable while not marked lost, or reachable while marked
    // lost. The callbacks thus come once for each change and not with every scan.
    if (reachable == connectionLost_) {
        connectionLost_ = !reachable;
        if (handler_) {
            if (connectionLost_)
                handler_->onConnectionLost();
            else
                handler_->onRejoinChannelSuccess(channel_.c_str(), uid_, elapsed());
        }
        // Starts the grace during which a missing entry isn't yet taken for a departure.
        if (!connectionLost_) rejoinedAt_ = Clock::now();
    }
    if (connectionLost_) return;  // what the folder shows now says nothing about the others
    // Gone: left (entry removed) or died (entry stale).
    for (auto it = peers_.begin(); it != peers_.end();) {
        auto found = now.find(it->first);
        // The pid is compared too, because the same uid in another process is a new participant
        // with new ports.
        if (found != now.end() && found->second.pid == it->second.entry.pid) {
            ++it;
            continue;
        }
        const uid_t uid = it->first;
        // Silence was already reported as going offline, so the departure that follows isn't
        // reported a second time.
        const bool wasSilent = it->second.silent;
        // Whoever scanned first took a dead participant's entry away: its process tells.
        const bool died = std::find(stale.begin(), stale.end(), uid) != stale.end() ||
                          !ketu::os::IsProcessAlive(it->second.entry.pid);
        // A folder that was lost and is back holds only who has written again: the others
        // get the silence rule's time to do so before their missing entry counts as leaving.
        if (!died && found == now.end() && Clock::now() - rejoinedAt_ < kSilence) {
            ++it;
            continue;
        }
        // Done while the old entry is still at hand; its ports are needed to stop sending there.
        SetPeerClients(it->second.entry, false);
        {
            std::lock_guard<std::mutex> lock(mu_);
            it = peers_.erase(it);
        }
        if (handler_ && !wasSilent)
            handler_->onUserOffline(uid, died ? USER_OFFLINE_DROPPED : USER_OFFLINE_QUIT);
    }
    const auto t = Clock::now();
    for (const auto& [uid, entry] : now) {
        auto it = peers_.find(uid);
        // Sending to the newcomer starts before it is reported, so a handler that reacts finds the
        // connection in place.
        if (it == peers_.end()) {
            SetPeerClients(entry, true);
            {
                std::lock_guard<std::mutex> lock(mu_);
                peers_[uid] = Peer{entry, false};
                heard_[entry.videoSsrc] = t;  // a grace period before the silence rule
            }
            if (handler_) {
                handler_->onUserJoined(uid, elapsed());
                if (entry.audioMuted) handler_->onUserMuteAudio(uid, true);
                if (entry.videoMuted) handler_->onUserMuteVideo(uid, true);
            }
            // Its packets may have arrived before its entry was read. The chain then exists
            // already and had no owner, so mutes, windows and the first picture are caught up on
            // here.
            ApplyMutes();
            SyncRenders();
            ReportFirstFrames();
            continue;
        }
        Peer& peer = it->second;
        // A copy, because the stored entry is overwritten below while the old values are still
        // compared.
        const ChannelEntry before = peer.entry;
        if (before.videoPort != entry.videoPort || before.videoRtcpPort != entry.videoRtcpPort ||
            before.audioPort != entry.audioPort || before.audioRtcpPort != entry.audioRtcpPort) {
            // It rebuilt its streams (a device changed, say): send to its new ports.
            SetPeerClients(before, false);
            SetPeerClients(entry, true);
        }
        const bool newStreams = before.videoSsrc != entry.videoSsrc ||
                                before.videoLowSsrc != entry.videoLowSsrc ||
                                before.audioSsrc != entry.audioSsrc;
        // The later of the two streams counts, so one that still reports keeps the participant
        // present. Never heard means the clock's zero point, which is why newcomers are given a
        // time.
        Clock::time_point last{};
        {
            std::lock_guard<std::mutex> lock(mu_);
            peer.entry = entry;
            if (newStreams) heard_[entry.videoSsrc] = t;  // the same grace as a newcomer's
            for (uint32_t s : {entry.videoSsrc, entry.audioSsrc}) {
                auto h = heard_.find(s);
                if (h != heard_.end()) last = std::max(last, h->second);
            }
        }
        // Last heard 5.2 seconds ago is silent, 4.8 is not.
        const bool silent = t - last > kSilence;
        // A silent participant stays in peers_ and is still sent to. If it is heard again it is
        // reported as joined, without its entry having changed.
        if (silent != peer.silent) {
            peer.silent = silent;
            if (handler_) {
                if (silent)
                    handler_->onUserOffline(uid, USER_OFFLINE_DROPPED);
                else
                    handler_->onUserJoined(uid, elapsed());
            }
        }
        // The new ids have no settings yet: valves, mutes and windows are matched to them by way
        // of the entry just stored.
        if (newStreams) {
            ApplyMutes();
            SyncRenders();
        }
        if (handler_ && before.audioMuted != entry.audioMuted)
            handler_->onUserMuteAudio(uid, entry.audioMuted);
        if (handler_ && before.videoMuted != entry.videoMuted)
            handler_->onUserMuteVideo(uid, entry.videoMuted);
    }
}

// ---- Settings -------------------------------------------------------------------------------

void Engine::ApplyMutes() {
    // Elements that the current pipeline doesn't have are null and are skipped, so this may be
    // called at any time.
    if (captureValve_) g_object_set(captureValve_, "drop", !captureVideo_, nullptr);
    // Both streams follow the same two settings. The valves sit behind the tee, so the preview
    // goes on.
    for (GstElement* valve : {sendValve_, sendValveLow_})
        if (valve) g_object_set(valve, "drop", localVideoMuted_ || !sendVideo_, nullptr);
    if (micVolume_) g_object_set(micVolume_, "mute", localAudioMuted_, nullptr);
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [ssrc, chain] : chains_) {
        // A stream whose sender isn't known yet gives uid 0 and a chosen stream of 0, so its video
        // is dropped. ScanPeers applies the mutes again once the entry has been read.
        const uid_t uid = UidOfSsrc(ssrc);
        // Only the stream asked for is decoded.
        if (chain.valve)
            g_object_set(chain.valve, "drop",
                         mutedPeerVideo_.count(uid) > 0 || ChosenVideoSsrc(uid) != ssrc, nullptr);
        if (chain.volume)
            g_object_set(chain.volume, "mute", mutedPeerAudio_.count(uid) > 0, nullptr);
    }
}

// Percent to probability: 25 becomes 0.25. The elements stand in the outgoing RTP path, so the
// RTCP reports still get through and presence isn't affected.
void Engine::ApplyLoss() {
    for (GstElement* loss : {lossVideo_, lossAudio_})
        if (loss) g_object_set(loss, "drop-probability", sendLossPercent_ / 100.0f, nullptr);
}

// In nanoseconds, the unit of the level element: a setting of 0 or 50 gives 100 ms, 500 gives 500
// ms. The setting is atomic because OnPadAdded asks from a streaming thread.
guint64 Engine::LevelInterval() const {
    // Levels come at the indications' interval, at least every 100 ms for the taps.
    return guint64(std::max(volumeInterval_.load(), 100)) * GST_MSECOND;
}

GstElement* Engine::MakeSpeaker() {
    // Also from the streaming thread that adds a received stream: the id as the build took it.
    bool fellBack = false;
    // A missing speaker is replaced without a warning from here, since this may be a streaming
    // thread and the handler is called on the engine thread.
    GstElement* speaker = CreateDeviceElement(DeviceKind::Speaker, builtSpeakerId_, &fellBack);
    if (speaker && (builtSpeakerId_.empty() || builtSpeakerId_ == kTestSpeakerId))
        g_object_set(speaker, "sync", FALSE, nullptr);
    return speaker;
}

void Engine::ApplyLevelInterval() {
    // Covers the own microphone; received streams get theirs in OnPadAdded, and ApplyParameter
    // passes a later change on to them.
    if (localLevel_)
        g_object_set(localLevel_, "post-messages", TRUE, "interval", LevelInterval(), nullptr);
}

void Engine::ArmVolumeTimer() {
    // The old timer goes in any case, so a changed interval replaces it and 0 ends the
    // indications. The levels themselves go on for Level.
    DropTimer(volumeTimer_);
    if (joined_ && volumeInterval_ > 0)
        volumeTimer_ = AddTimer(unsigned(volumeInterval_), [this] {
            ReportVolumes();
            return true;
        });
}

namespace {

// Accepts a real boolean, a whole number where non-zero means true, or exactly the strings "true"
// and "false". For anything else the output is left as it was.
bool AsBool(const Json::Value& v, bool* out) {
    if (v.isBool())
        *out = v.asBool();
    else if (v.isIntegral())
        *out = v.asInt64() != 0;
    else if (v.isString() && (v.asString() == "true" || v.asString() == "false"))
        *out = v.asString() == "true";
    else
        return false;
    return true;
}

// Numbers with a fraction are cut towards zero, 2.9 to 2. The limit of 2e9 lies below the largest
// int, 2147483647, so the conversion can't overflow.
bool AsInt(const Json::Value& v, int* out) {
    if (v.isIntegral() && v.isInt())
        *out = v.asInt();
    else if (v.isDouble() && std::isfinite(v.asDouble()) && std::fabs(v.asDouble()) < 2e9)
        *out = int(v.asDouble());
    else
        return false;
    return true;
}

// Asks GStreamer itself instead of keeping a list: a throwaway element shows which names its
// pattern property knows. False also when the plugin isn't installed.
bool IsTestPattern(const std::string& name) {
    GstElementFactory* factory = gst_element_factory_find("videotestsrc");
    if (!factory) return false;
    GstElement* probe = gst_element_factory_create(factory, nullptr);
    gst_object_unref(factory);
    if (!probe) return false;
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(probe), "pattern");
    bool known = false;
    if (spec && G_IS_PARAM_SPEC_ENUM(spec))
        known =
            g_enum_get_value_by_nick(G_PARAM_SPEC_ENUM(spec)->enum_class, name.c_str()) != nullptr;
    gst_object_unref(probe);
    return known;
}

// Takes 0 to 4294967295. Negative numbers, fractions and strings are refused, so a bad value can't
// turn into somebody else's uid.
bool AsUid(const Json::Value& v, uid_t* out) {
    if (v.isUInt())
        *out = v.asUInt();
    else if (v.isInt() && v.asInt() >= 0)
        *out = uid_t(v.asInt());
    else
        return false;
    return true;
}

}  // namespace

// Each branch checks its value before it changes anything. The mute and send switches fall through
// to the shared end, which applies and publishes them; the other branches return on their own. An
// unknown key gives 0.
int Engine::ApplyParameter(const std::string& key, const Json::Value& value) {
    int result = 0;
    RunSync([&] {
        bool flag = false;
        int number = 0;
        if (key == "rtc.audio.mute_me" || key == "che.audio.mute_me") {
            if (!AsBool(value, &flag)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            localAudioMuted_ = flag;
        } else if (key == "rtc.video.mute_me") {
            if (!AsBool(value, &flag)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            localVideoMuted_ = flag;
        } else if (key == "che.video.local.send") {
            if (!AsBool(value, &flag)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            sendVideo_ = flag;
        } else if (key == "rtc.video.capture" || key == "che.video.local.capture") {
            if (!AsBool(value, &flag)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            captureVideo_ = flag;
        } else if (key == "che.video.local.render") {
            if (!AsBool(value, &flag)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            renderLocal_ = flag;
            // The own window is not covered by the shared end, so it is brought in line here.
            SyncRenders();
        } else if (key == "rtc.audio.mute_peer" || key == "rtc.video.mute_peer") {
            uid_t uid = 0;
            // The type is tested first because looking up a member in a JSON value that isn't an
            // object is an error in JsonCpp.
            if (!value.isObject() || !AsUid(value["uid"], &uid) || !AsBool(value["mute"], &flag)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            // The uid needn't be in the channel: the wish is kept and applied when its streams
            // appear.
            auto& set = key == "rtc.audio.mute_peer" ? mutedPeerAudio_ : mutedPeerVideo_;
            if (flag)
                set.insert(uid);
            else
                set.erase(uid);
        } else if (key == "che.audio.volume_indication") {
            if (!value.isObject() || !AsInt(value["interval"], &number)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            // Zero or less switches the indications off, and the shortest interval is 10 ms: 5
            // becomes 10, 200 stays.
            volumeInterval_ = number <= 0 ? 0 : std::max(number, 10);
            ApplyLevelInterval();
            {
                std::lock_guard<std::mutex> lock(mu_);
                // Streams already being received have their level elements running, so the new
                // interval is set on them directly; later ones take it when they are built.
                for (auto& [ssrc, chain] : chains_)
                    if (!chain.video)
                        for (GstElement* e : chain.elements)
                            if (g_str_has_prefix(GST_ELEMENT_NAME(e), "level_"))
                                g_object_set(e, "interval", LevelInterval(), nullptr);
            }
            ArmVolumeTimer();
            return;
        } else if (key == "rtc.video.set_remote_video_stream" || key == "che.video.setstream") {
            uid_t uid = 0;
            if (!value.isObject() || !AsUid(value["uid"], &uid) ||
                !AsInt(value["stream"], &number) || (number != 0 && number != 1)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            {
                std::lock_guard<std::mutex> lock(mu_);
                // Under the lock because ChosenVideoSsrc reads the map for Tap as well. 0 asks for
                // the main stream, 1 for the low one.
                remoteStreamType_[uid] = number;
            }
            // The valves first, so the newly chosen stream starts to be decoded, and then its
            // window.
            ApplyMutes();
            SyncRenders();
            return;
        } else if (key == "rtc.dual_stream_mode" || key == "che.video.enableLowBitRateStream") {
            if (!AsBool(value, &flag)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            if (flag != dualStream_) {
                dualStream_ = flag;
                // A preview has no encoders, so outside a channel the flag simply waits for the
                // next Build.
                if (joined_) Rebuild();
            }
            return;
        } else if (key == "che.video.lowBitRateStreamParameter") {
            int w = 0, h = 0, fps = 0, kbps = 0;
            // All four numbers are read into locals and checked before the stored settings change,
            // so a half-valid value leaves them as they were.
            if (!value.isObject() || !AsInt(value["width"], &w) || !AsInt(value["height"], &h) ||
                !AsInt(value["frameRate"], &fps) || !AsInt(value["bitRate"], &kbps) || w < 16 ||
                h < 16 || w > 1920 || h > 1080 || fps < 1 || fps > 60 || kbps < 1) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            const bool changed = w != lowStream_.dimensions.width ||
                                 h != lowStream_.dimensions.height || fps != lowStream_.frameRate ||
                                 kbps != lowStream_.bitrate;
            lowStream_.dimensions = {w, h};
            lowStream_.frameRate = fps;
            lowStream_.bitrate = kbps;
            // The rebuild is spared when no low stream is being sent.
            if (changed && joined_ && dualStream_) Rebuild();
            return;
        } else if (key == "che.audio.start_file_as_playout" ||
                   key == "che.audio.game_play_effect") {
            result = StartSound(key == "che.audio.start_file_as_playout", value);
            return;
        } else if (key == "che.audio.mixing.file.position") {
            if (!AsInt(value, &number)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            mixer_.Seek(kPlayoutId, number);
            return;
        } else if (key == "che.audio.pause_file_as_playout") {
            if (!AsBool(value, &flag)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            mixer_.Pause(kPlayoutId, flag);
            return;
        } else if (key == "che.audio.stop_file_as_playout") {
            if (!AsBool(value, &flag)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            // A value of false is valid and leaves the file playing.
            if (flag) mixer_.Stop(kPlayoutId);
            return;
        } else if (key == "che.audio.game_stop_effect") {
            // The id of the file playout isn't an effect and has its own key for stopping.
            if (!AsInt(value, &number) || number == kPlayoutId) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            mixer_.Stop(number);
            return;
        } else if (key == "che.audio.game_stop_all_effects") {
            if (!AsBool(value, &flag)) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            if (flag) mixer_.StopEffects();
            return;
        } else if (key == "ketu.test.camera_pattern") {
            // The picture of the test camera, by the name of a videotestsrc pattern.
            if (!value.isString() || !IsTestPattern(value.asString())) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            // The pattern is set when the camera source is created, so a new one takes a rebuild;
            // repeating the current one must not interrupt the streams.
            if (value.asString() != testPattern_) {
                testPattern_ = value.asString();
                Rebuild();
            }
            return;
        } else if (key == "ketu.net.send_loss_percent") {
            if (!AsInt(value, &number) || number < 0 || number > 100) {
                result = ERR_INVALID_ARGUMENT;
                return;
            }
            sendLossPercent_ = number;
            ApplyLoss();
            return;
        } else {
            return;  // kept in the record only
        }
        // Applied here first, then announced to the others through the directory entry.
        ApplyMutes();
        Publish();
    });
    return result;
}

// Turns one of two JSON forms into a sound for the mixer. The file is decoded to memory as a whole
// before it starts, on the engine thread, so a long file holds up the timers for that time.
int Engine::StartSound(bool playout, const Json::Value& v) {
    if (!v.isObject() || !v["filePath"].isString()) return ERR_INVALID_ARGUMENT;
    SoundMixer::Sound sound;
    int id = kPlayoutId;
    if (playout) {
        // {"filePath","loopback","replace","cycle"}: loopback is heard here only.
        bool loopback = false, replace = false;
        int cycle = 1;
        // Optional members may be absent, but one that is present has to be of the right type.
        if ((v.isMember("loopback") && !AsBool(v["loopback"], &loopback)) ||
            (v.isMember("replace") && !AsBool(v["replace"], &replace)) ||
            (v.isMember("cycle") && !AsInt(v["cycle"], &cycle)))
            return ERR_INVALID_ARGUMENT;
        sound.published = !loopback;
        // Replacing the microphone concerns what the others hear, so it has no meaning for a sound
        // that is played here alone.
        sound.replace = replace && !loopback;
        sound.plays = cycle;
    } else {
        // {"soundId","filePath","loopCount","pitch","pan","gain","send2far","startPos"}: the
        // loop count is the repeats after the first pass, -1 without end; pitch and pan of a
        // mono sound are left as they are.
        int loops = 0, gain = 100, far = 0, start = 0;
        // soundId is the one member besides the path that must be there: a missing one reads as
        // null, which AsInt refuses. The id of the file playout can't be used for an effect.
        if (!AsInt(v["soundId"], &id) || id == kPlayoutId ||
            (v.isMember("loopCount") && !AsInt(v["loopCount"], &loops)) ||
            (v.isMember("gain") && !AsInt(v["gain"], &gain)) ||
            (v.isMember("send2far") && !AsInt(v["send2far"], &far)) ||
            (v.isMember("startPos") && !AsInt(v["startPos"], &start)))
            return ERR_INVALID_ARGUMENT;
        // Repeats to passes: 0 gives one pass, 2 gives three, and -1 gives 0, which stands for no
        // end.
        sound.plays = loops < 0 ? 0 : loops + 1;
        // A gain of 150 is taken as 100 and a negative one as 0, without an error.
        sound.gainPercent = std::clamp(gain, 0, 100);
        sound.published = far != 0;
        // Milliseconds to samples: 500 gives half of kSampleRate. It multiplies first so that
        // parts of a second aren't lost, and in size_t because the product would soon outgrow an
        // int. A negative start counts as 0.
        sound.startSample = size_t(std::max(start, 0)) * kSampleRate / 1000;
    }
    auto samples = std::make_shared<std::vector<int16_t>>();
    // The mixer is touched only after the decoding has worked, so a bad file doesn't disturb what
    // is playing.
    if (!DecodeAudioFile(v["filePath"].asString(), samples.get())) {
        if (handler_) handler_->onWarning(701, "cannot play the audio file");
        return ERR_INVALID_ARGUMENT;
    }
    sound.samples = std::move(samples);
    mixer_.Play(id, std::move(sound));
    return 0;
}

// ---- Reports --------------------------------------------------------------------------------

void Engine::OnBusMessage(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ELEMENT: {
            const GstStructure* s = gst_message_get_structure(message);
            if (!s || !gst_structure_has_name(s, "level")) return;
            const char* name = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
            // Stays 0 for level_local, the number under which the own level is kept; for
            // level_1234 it becomes 1234.
            uint32_t ssrc = 0;
            if (std::strcmp(name, "level_local") != 0 && std::sscanf(name, "level_%u", &ssrc) != 1)
                return;
            const GValue* rms = gst_structure_get_value(s, "rms");
            if (!rms) return;
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GValueArray* channels = static_cast<GValueArray*>(g_value_get_boxed(rms));
            // Starts far below anything audible, which VolumeOf turns into 0, and ends at the
            // loudest channel.
            double db = -700;
            for (guint i = 0; channels && i < channels->n_values; ++i)
                db = std::max(db, g_value_get_double(g_value_array_get_nth(channels, i)));
            G_GNUC_END_IGNORE_DEPRECATIONS
            std::lock_guard<std::mutex> lock(mu_);
            // The time is kept so that ReportVolumes can tell the level of a stream that has
            // stopped from a current one.
            levels_[ssrc] = {db, Clock::now()};
            return;
        }
        case GST_MESSAGE_LATENCY:
            // Streams that come and go change how much delay the pipeline needs; without this the
            // sinks would keep to the old figure.
            if (pipeline_) gst_bin_recalculate_latency(GST_BIN(pipeline_));
            return;
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            g_printerr("rtc: %s: %s\n", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)),
                       error ? error->message : "error");
            if (handler_) handler_->onError(ERR_FAILED, error ? error->message : "media error");
            g_clear_error(&error);
            g_free(debug);
            return;
        }
        default:
            return;
    }
}

void Engine::ReportVolumes() {
    if (!handler_) return;
    std::vector<AudioVolumeInfo> speakers;
    const auto now = Clock::now();
    // A level counts for three of its intervals, so one late message doesn't read as silence: at
    // 200 ms for 600 ms, at 50 ms for 300 ms.
    const auto stale = std::chrono::milliseconds(std::max(volumeInterval_.load(), 100) * 3);
    // Reads levels_, so it may be called only while mu_ is held.
    auto volumeOf = [&](uint32_t ssrc) -> unsigned {
        auto it = levels_.find(ssrc);
        if (it == levels_.end() || now - it->second.second > stale) return 0;
        return VolumeOf(it->second.first);
    };
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The own volume goes under uid 0. Muted gives 0 at once, without waiting for the next
        // level message.
        speakers.push_back({0, localAudioMuted_ ? 0u : volumeOf(0)});
        for (const auto& [uid, peer] : peers_)
            if (!peer.silent) speakers.push_back({uid, volumeOf(peer.entry.audioSsrc)});
    }
    unsigned total = 0;
    // The total is the loudest speaker and not a sum, so it stays within 0 to 255.
    for (const auto& s : speakers) total = std::max(total, s.volume);
    // The array belongs to this function: a handler that wants the values later has to copy them.
    handler_->onAudioVolumeIndication(speakers.data(), unsigned(speakers.size()), int(total));
}

// Most GStreamer and kernel counters only grow, so each rate is the difference from the last
// report over the time between them. It goes through the own streams, then each participant, then
// the totals and the grades built from both.
void Engine::ReportStats() {
    if (!handler_ || !rtpbin_) return;
    const auto now = Clock::now();
    // The lower bound keeps two reports in quick succession from dividing by zero.
    const double seconds = std::max(0.001, std::chrono::duration<double>(now - lastStats_).count());
    lastStats_ = now;

    RtcStats rtc;
    unsigned long long total = 0, idle = 0;
    // Ticks of all processors together: 800 more in total and 600 more idle means 25 percent busy.
    // Without any new ticks the shares are left out, as the division needs them.
    if (ReadCpu(total, idle) && total > lastCpuTotal_) {
        const double dt = double(total - lastCpuTotal_);
        rtc.cpuTotalUsage = 100.0 * (dt - double(idle - lastCpuIdle_)) / dt;
        const unsigned long long self = ReadSelfCpu();
        rtc.cpuAppUsage = std::min(100.0, 100.0 * double(self - lastCpuSelf_) / dt);
        lastCpuSelf_ = self;
        lastCpuTotal_ = total;
        lastCpuIdle_ = idle;
    }

    // Own streams: what went out, and what the others report of it.
    uint64_t sentOctets = 0;
    double reportedLoss = 0;
    int reports = 0;
    int rttMs = 0;
    for (unsigned session = 0; session < 2; ++session) {
        GstStructure* s = SourceStats(rtpbin_, session, session == 0 ? videoSsrc_ : audioSsrc_);
        if (!s) continue;
        const uint64_t octets = StatU64(s, "octets-sent");
        // A count lower than the last one comes from a source that started over. It gives 0, where
        // an unsigned subtraction would give a huge number.
        const uint64_t delta =
            octets >= lastSentOctets_[session] ? octets - lastSentOctets_[session] : 0;
        lastSentOctets_[session] = octets;
        sentOctets += delta;
        if (session == 0) {
            uint64_t frames = 0;
            {
                std::lock_guard<std::mutex> lock(mu_);
                frames = sentFrames_[0];
            }
            LocalVideoStats local;
            // Octets to kilobits a second: 100000 in 2 seconds is 400.
            local.sentBitrate = int(double(delta) * 8 / 1000 / seconds);
            // 60 more pictures in 2 seconds is 30 a second.
            local.sentFrameRate = int(std::lround(double(frames - lastSentFrames_) / seconds));
            lastSentFrames_ = frames;
            if (videoEnabled_) handler_->onLocalVideoStats(local);
        }
        gst_structure_free(s);
    }

    uint64_t receivedOctets = 0;
    std::map<uid_t, std::pair<double, bool>> peerLoss;  // loss percent, heard
    // A copy, because the callbacks in the loop may enter the engine and change peers_ while it is
    // being walked.
    std::vector<std::pair<uid_t, Peer>> peers(peers_.begin(), peers_.end());
    for (const auto& [uid, peer] : peers) {
        if (peer.silent) continue;
        double worst = 0;
        bool heard = false;
        for (unsigned session = 0; session < 2; ++session) {
            uint32_t ssrc = peer.entry.audioSsrc;
            if (session == 0) {
                std::lock_guard<std::mutex> lock(mu_);
                // Only the chosen video stream is measured; the other one is dropped before
                // decoding and would bring no pictures.
                ssrc = ChosenVideoSsrc(uid);
            }
            GstStructure* s = SourceStats(rtpbin_, session, ssrc);
            if (!s) continue;
            Counters c;
            c.packets = StatU64(s, "packets-received");
            c.octets = StatU64(s, "octets-received");
            gint lost = 0;
            gst_structure_get_int(s, "packets-lost", &lost);
            // Duplicates can push the loss count below zero, which counts as none.
            c.lost = lost > 0 ? uint64_t(lost) : 0;
            guint rtt = 0, fraction = 0;
            gboolean haveRb = FALSE;
            gst_structure_get_boolean(s, "have-rb", &haveRb);
            if (haveRb && gst_structure_get_uint(s, "rb-round-trip", &rtt)) {
                // The round trip comes in units of 1/65536 second: 6554 is 100 ms. It is widened
                // before the multiplication, which wouldn't fit 32 bits for long times. The
                // longest one is kept.
                rttMs = std::max(rttMs, int(uint64_t(rtt) * 1000 / 65536));
                if (gst_structure_get_uint(s, "rb-fractionlost", &fraction)) {
                    // The receiver gives the lost share in 256ths: 64 is 25 percent. These are
                    // losses on our way out and later give our sending grade.
                    reportedLoss += fraction * 100.0 / 256.0;
                    ++reports;
                }
            }
            gst_structure_free(s);
            // Kept for each stream id, so switching between the main and the low stream doesn't
            // mix their counts.
            Counters& before = lastCounters_[ssrc];
            const uint64_t packets = c.packets >= before.packets ? c.packets - before.packets : 0;
            const uint64_t lostNow = c.lost >= before.lost ? c.lost - before.lost : 0;
            const uint64_t octets = c.octets >= before.octets ? c.octets - before.octets : 0;
            uint64_t frames = 0;
            int width = 0, height = 0;
            {
                std::lock_guard<std::mutex> lock(mu_);
                auto tap = taps_.find(ssrc);
                if (tap != taps_.end()) {
                    frames = tap->second.frames;
                    width = tap->second.width;
                    height = tap->second.height;
                }
            }
            const uint64_t newFrames = frames >= before.frames ? frames - before.frames : 0;
            before = c;
            before.frames = frames;
            receivedOctets += octets;
            // The share of what should have come: 95 received and 5 lost is 5 percent. When
            // nothing was due it is 0, and the heard flag tells that case from a good one.
            const double loss =
                packets + lostNow ? 100.0 * double(lostNow) / double(packets + lostNow) : 0;
            if (packets) heard = true;
            worst = std::max(worst, loss);
            const int kbps = int(double(octets) * 8 / 1000 / seconds);
            // Reported once the stream has brought packets at all; in a period without any it goes
            // on with zero rates.
            if (session == 0 && c.packets) {
                RemoteVideoStats v;
                v.uid = uid;
                v.width = width;
                v.height = height;
                v.receivedBitrate = kbps;
                v.receivedFrameRate = int(std::lround(double(newFrames) / seconds));
                v.packetLossRate = int(std::lround(loss));
                // One way is taken as half the round trip, to which the jitter buffer is added: 40
                // ms there and back gives 20 + 60 = 80.
                v.delay = rttMs / 2 + kJitterLatencyMs;
                handler_->onRemoteVideoStats(v);
            } else if (session == 1 && c.packets) {
                RemoteAudioStats a;
                a.uid = uid;
                a.quality = QualityOf(loss, packets > 0);
                a.networkTransportDelay = rttMs / 2;
                a.jitterBufferDelay = kJitterLatencyMs;
                a.audioLossRate = int(std::lround(loss));
                a.receivedBitrate = kbps;
                handler_->onRemoteAudioStats(a);
            }
        }
        // A participant is graded by its worse stream, and counts as heard if either one brought
        // packets.
        peerLoss[uid] = {worst, heard};
    }

    txBytes_ += sentOctets;
    rxBytes_ += receivedOctets;
    rtc.duration =
        unsigned(std::chrono::duration_cast<std::chrono::seconds>(now - joinedAt_).count());
    rtc.txBytes = unsigned(txBytes_);
    rtc.rxBytes = unsigned(rxBytes_);
    rtc.txKBitRate = static_cast<unsigned short>(double(sentOctets) * 8 / 1000 / seconds);
    rtc.rxKBitRate = static_cast<unsigned short>(double(receivedOctets) * 8 / 1000 / seconds);
    // The others and this user; silent participants are included.
    rtc.userCount = unsigned(peers.size() + 1);
    handler_->onRtcStats(rtc);

    double worstIn = 0;
    bool anyHeard = peerLoss.empty();
    for (const auto& [uid, loss] : peerLoss) {
        worstIn = std::max(worstIn, loss.first);
        anyHeard = anyHeard || loss.second;
        // What a participant sends we can't judge, so that place is 0, for unknown.
        handler_->onNetworkQuality(uid, 0, QualityOf(loss.first, loss.second));
    }
    // Sending is graded by the average loss that the receivers report, and receiving by the worst
    // participant. Each stays 0 as long as there is nothing to go by.
    const int tx = reports ? QualityOf(reportedLoss / reports, true) : 0;
    const int rx = peerLoss.empty() ? 0 : QualityOf(worstIn, anyHeard);
    handler_->onNetworkQuality(0, tx, rx);
}

// ---- Test taps ------------------------------------------------------------------------------

bool Engine::Tap(uid_t uid, int x, int y, testing::VideoTap* out) {
    // Can be called from any thread: it reads the shared maps under the lock and doesn't need the
    // engine thread.
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t ssrc = 0;
    // Both 0 and our own uid mean the camera, which is stream 0. For others it is the stream now
    // chosen, so the counts jump when the choice changes.
    if (uid != 0 && uid != uid_) {
        auto p = peers_.find(uid);
        if (p == peers_.end()) return false;
        ssrc = ChosenVideoSsrc(uid);
    }
    auto it = taps_.find(ssrc);
    // False until the stream has brought its first picture since the last build.
    if (it == taps_.end()) return false;
    const VideoTapState& tap = it->second;
    *out = testing::VideoTap{};
    out->frames = tap.frames;
    out->width = tap.width;
    out->height = tap.height;
    // A point outside the picture still gives the counts and the size; the colours keep their
    // defaults.
    if (tap.last && x >= 0 && y >= 0 && x < tap.width && y < tap.height) {
        GstMapInfo map;
        if (gst_buffer_map(tap.last, &map, GST_MAP_READ)) {
            // Four bytes a pixel and no padding between rows: in a picture 320 wide, the point
            // (10, 2) lies at 2 * 1280 + 40 = 2600.
            const size_t stride = size_t(tap.width) * 4;
            const size_t at = size_t(y) * stride + size_t(x) * 4;
            // The stored size and the buffer come from different places, so the offset is checked
            // against the mapped bytes before reading.
            if (at + 3 < map.size) {
                out->blue = map.data[at];
                out->green = map.data[at + 1];
                out->red = map.data[at + 2];
            }
            gst_buffer_unmap(tap.last, &map);
        }
    }
    return true;
}

bool Engine::Level(uid_t uid, double* decibels) {
    std::lock_guard<std::mutex> lock(mu_);
    uint32_t ssrc = 0;
    if (uid != 0 && uid != uid_) {
        auto p = peers_.find(uid);
        if (p == peers_.end()) return false;
        ssrc = p->second.entry.audioSsrc;
    }
    // The last level in decibels, however old: unlike ReportVolumes this doesn't look at its time.
    // Values stay until the next Teardown.
    auto it = levels_.find(ssrc);
    if (it == levels_.end()) return false;
    *decibels = it->second.first;
    return true;
}

}  // namespace agora::rtc::engine
