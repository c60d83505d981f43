/*
 * Provides artificial media devices whose changes can be timed: a camera that is dark or bright, a
 * microphone that is silent or gives a tone, and a speaker that listens for that tone. Two threads
 * push the same buffers into every registered source, and Switch reports when a new state was
 * first pushed. Speaker sinks note loud and quiet blocks in shared state under gSpeakerMu, on
 * which WaitOnset and WaitQuiet sleep. A GStreamer device provider offers the same elements as
 * devices. StartStimulus comes before any switch of state, StopStimulus after the last use.
 */
#include "RtcBenchDevices.h"

#include <gst/app/gstappsrc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace rtcbench {

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = kRate / 100;  // 10 ms
// The tone is generated with a peak of 12000, well above this. A block whose peak lies from 300 to
// 4000 is neither loud nor quiet, so the fading edge of a tone decides nothing.
constexpr int kLoud = 4000;          // a block with a sample above this holds the tone
constexpr int kQuiet = 300;          // and one with none above this is quiet
// Black and white in limited-range luma, which become about 0 and 255 after conversion to RGB.
constexpr uint8_t kDark = 16, kBright = 235;

enum Kind { kCamera, kMicrophone, kSpeaker };

// One stimulus and the sources it feeds. Switch writes the wanted state to on, and Run copies it
// to pushedOn once a buffer with that state has gone out; the two differ only while a change is
// pending.
struct Feed {
    std::mutex mu;
    std::vector<GstElement*> elements;  // referenced until the stimulus stops
    bool on = false;                    // bright / tone
    bool pushedOn = false;              // what the last push gave
    Clock::time_point switchedAt;
    uint64_t switches = 0;  // pushes of a new state
    std::condition_variable switched;
};

Feed gCamera, gMicrophone;
std::atomic<bool> gRunning{false};
std::thread gCameraThread, gMicrophoneThread;

struct SpeakerState {
    Side side;
    // WaitQuiet ignores sinks that never played the tone.
    bool everLoud = false;
    uint64_t quietAt = 0;  // the sequence of the last quiet block
};
std::mutex gSpeakerMu;
std::condition_variable gSpeakerChanged;
std::map<GstElement*, SpeakerState> gSpeakers;
// Numbers the blocks of all speakers together, so that WaitQuiet can tell blocks after its call
// from earlier ones.
uint64_t gSequence = 0;
// Indexed by Side, like gOnset; true while the next loud block of that side is awaited.
bool gArmed[2] = {false, false};
Clock::time_point gOnset[2];

// The extra reference keeps the element valid for Run even after its pipeline has dropped it.
void Register(Feed& feed, GstElement* e) {
    std::lock_guard<std::mutex> lock(feed.mu);
    feed.elements.push_back(GST_ELEMENT(gst_object_ref(e)));
}

// Takes over the caller's reference to caps. Buffers are stamped with the time they arrive, as
// from a real device.
GstElement* LiveAppSrc(GstCaps* caps) {
    GstElement* e = gst_element_factory_make("appsrc", nullptr);
    // One 280 x 210 I420 picture has 88200 bytes, so the queue holds four. For sound the same
    // 352800 bytes are about 367 blocks of 960 bytes, some 3.7 seconds. When it is full, the leaky
    // type set below drops the oldest data instead of letting the queue grow.
    g_object_set(e, "is-live", TRUE, "do-timestamp", TRUE, "format", GST_FORMAT_TIME, "caps", caps,
                 "max-bytes", guint64(4 * 88200), nullptr);
    gst_util_set_object_arg(G_OBJECT(e), "leaky-type", "downstream");
    gst_caps_unref(caps);
    return e;
}

// Pushes one buffer made by fill to every element of the feed, at the pace given.
void Run(Feed& feed, std::chrono::nanoseconds period, size_t bytes,
         void (*fill)(uint8_t*, size_t, bool, uint64_t)) {
    auto next = Clock::now();
    uint64_t n = 0;
    while (gRunning) {
        // Each deadline builds on the previous one and not on the current time, so delays do not
        // add up; after a late turn the next ones catch up.
        next += period;
        std::this_thread::sleep_until(next);
        std::vector<GstElement*> elements;
        bool on = false;
        {
            std::lock_guard<std::mutex> lock(feed.mu);
            // A copy, so that pushing happens without the lock and new elements can register
            // meanwhile. The pointers stay valid because StopStimulus joins this thread before
            // dropping its references.
            elements = feed.elements;
            on = feed.on;
        }
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        fill(map.data, bytes, on, n);
        gst_buffer_unmap(buffer, &map);
        // Read before the first push, so that a measured delay includes the push itself.
        const auto at = Clock::now();
        // Each push consumes a reference, hence one more per element; the thread's own goes
        // afterwards.
        for (GstElement* e : elements)
            gst_app_src_push_buffer(GST_APP_SRC(e), gst_buffer_ref(buffer));
        gst_buffer_unref(buffer);
        // Counts 16-bit samples, 480 per sound block, which keeps the tone's phase from block to
        // block. FillPicture ignores it.
        n += bytes / 2;
        std::lock_guard<std::mutex> lock(feed.mu);
        // Compares the state this buffer really had, as feed.on may have changed since it was
        // copied.
        if (on != feed.pushedOn) {
            feed.pushedOn = on;
            feed.switchedAt = at;
            ++feed.switches;
            feed.switched.notify_all();
        }
    }
}

// I420 holds 58800 bytes of luma followed by 29400 of the two chroma planes, where 128 means no
// colour.
void FillPicture(uint8_t* data, size_t bytes, bool bright, uint64_t) {
    const size_t luma = size_t(kWidth) * kHeight;
    std::memset(data, bright ? kBright : kDark, luma);
    std::memset(data + luma, 128, bytes - luma);
}

// At 1000 Hz a period is 48 samples, so a block of 480 holds ten and reaches the full 12000 at
// sample 12.
void FillSound(uint8_t* data, size_t bytes, bool tone, uint64_t sample) {
    auto* s = reinterpret_cast<int16_t*>(data);
    for (size_t i = 0; i < bytes / 2; ++i)
        s[i] = tone ? int16_t(12000 * std::sin(2 * M_PI * 1000.0 * double(sample + i) / kRate)) : 0;
}

// Returns the moment just before the first buffer of the new state was pushed, or the current time
// if that state is already playing. Needs the stimulus running: the wait has no deadline and only
// Run ends it.
Clock::time_point Switch(Feed& feed, bool on) {
    std::unique_lock<std::mutex> lock(feed.mu);
    feed.on = on;
    const uint64_t before = feed.switches;
    if (feed.pushedOn == on) return Clock::now();
    feed.switched.wait(lock, [&] { return feed.switches != before; });
    return feed.switchedAt;
}

bool IsS16(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) return false;
    const char* format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
    const bool s16 = format && std::strcmp(format, "S16LE") == 0;
    gst_caps_unref(caps);
    return s16;
}

void OnSpeakerBlock(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer) {
    // The engine and the bare pipelines hand the decoder's S16 samples on unchanged; anything
    // else is never taken for the tone, so the bench fails at its deadline instead of guessing.
    if (!IsS16(pad)) {
        static std::once_flag warned;
        std::call_once(warned, [] { std::fprintf(stderr, "bench speaker: samples not S16LE\n"); });
        return;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    int peak = 0;
    const auto* s = reinterpret_cast<const int16_t*>(map.data);
    // Widened to int first, because the magnitude of -32768 does not fit 16 bits.
    for (size_t i = 0; i < map.size / 2; ++i) peak = std::max(peak, std::abs(int(s[i])));
    gst_buffer_unmap(buffer, &map);
    // Taken before the lock, so that waiting for it does not delay the onset.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(gSpeakerMu);
    auto it = gSpeakers.find(sink);
    // StopStimulus empties the map, and blocks that still arrive afterwards end here.
    if (it == gSpeakers.end()) return;
    SpeakerState& state = it->second;
    ++gSequence;
    if (peak > kLoud) {
        state.everLoud = true;
        // Disarming makes the first loud block after ArmOnset the one that counts; later ones
        // leave the time alone.
        if (gArmed[state.side]) {
            gArmed[state.side] = false;
            gOnset[state.side] = now;
        }
    } else if (peak < kQuiet) {
        state.quietAt = gSequence;
    }
    gSpeakerChanged.notify_all();
}

// ---- The device provider ----

struct BenchDevice {
    // GObject casts between the instance and its parent type, so the parent must be the first
    // member.
    GstDevice parent;
    int kind;
};
struct BenchDeviceClass {
    GstDeviceClass parent_class;
};
// The macro expects functions named bench_device_init and bench_device_class_init, defined below.
G_DEFINE_TYPE(BenchDevice, bench_device, GST_TYPE_DEVICE)

GstElement* CreateElement(GstDevice* device, const gchar*) {
    switch (reinterpret_cast<BenchDevice*>(device)->kind) {
        case kCamera:
            return MakeBenchCamera();
        case kMicrophone:
            return MakeBenchMicrophone();
        default:
            return MakeBenchSpeaker(kEngineSide);
    }
}

void bench_device_class_init(BenchDeviceClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = CreateElement;
}
void bench_device_init(BenchDevice*) {}

struct BenchProvider {
    GstDeviceProvider parent;
};
struct BenchProviderClass {
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(BenchProvider, bench_provider, GST_TYPE_DEVICE_PROVIDER)

GstDevice* NewDevice(int kind, const char* name, const char* klass, const char* path,
                     const char* caps) {
    GstCaps* c = gst_caps_from_string(caps);
    GstStructure* props = gst_structure_new("bench-device", "device.api", G_TYPE_STRING, "bench",
                                            "device.path", G_TYPE_STRING, path, nullptr);
    auto* device = static_cast<BenchDevice*>(g_object_new(bench_device_get_type(), "display-name",
                                                          name, "device-class", klass, "caps", c,
                                                          "properties", props, nullptr));
    // A plain field and not a GObject property, so it is set after construction; CreateElement
    // chooses the element by it.
    device->kind = kind;
    // The device keeps its own caps and properties, so the local ones are released.
    gst_caps_unref(c);
    gst_structure_free(props);
    return GST_DEVICE(device);
}

// The caller receives both the list and the devices in it.
GList* Probe(GstDeviceProvider*) {
    GList* list = nullptr;
    list = g_list_append(
        list, NewDevice(kCamera, "Bench camera", "Video/Source", "camera", "video/x-raw"));
    list = g_list_append(list, NewDevice(kMicrophone, "Bench microphone", "Audio/Source",
                                         "microphone", "audio/x-raw"));
    list = g_list_append(
        list, NewDevice(kSpeaker, "Bench speaker", "Audio/Sink", "speaker", "audio/x-raw"));
    return list;
}

void bench_provider_class_init(BenchProviderClass* klass) {
    GstDeviceProviderClass* k = GST_DEVICE_PROVIDER_CLASS(klass);
    k->probe = Probe;
    gst_device_provider_class_set_static_metadata(k, "Bench devices", "Audio/Video/Source/Sink",
                                                  "The media benchmarks' devices", "ketu");
}
void bench_provider_init(BenchProvider*) {}

gboolean PluginInit(GstPlugin* plugin) {
    return gst_device_provider_register(plugin, "ketubenchdevices", GST_RANK_PRIMARY,
                                        bench_provider_get_type());
}

}  // namespace

// The static makes registration happen once; later calls return the first result. GStreamer must
// be initialised before.
bool RegisterBenchDevices() {
    static const bool ok = gst_plugin_register_static(
        GST_VERSION_MAJOR, GST_VERSION_MINOR, "ketubench", "The media benchmarks' devices",
        PluginInit, "1.0", "Proprietary", "ketu", "ketu", "ketu");
    return ok;
}

GstElement* MakeBenchCamera() {
    GstElement* e = LiveAppSrc(
        gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                            kWidth, "height", G_TYPE_INT, kHeight, "framerate", GST_TYPE_FRACTION,
                            kFps, 1, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr));
    Register(gCamera, e);
    return e;
}

GstElement* MakeBenchMicrophone() {
    GstElement* e = LiveAppSrc(gst_caps_new_simple(
        "audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, kRate, "channels",
        G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr));
    Register(gMicrophone, e);
    return e;
}

GstElement* MakeBenchSpeaker(Side side) {
    GstElement* e = gst_element_factory_make("fakesink", nullptr);
    // With sync on, a block is handed off when it is due to be played, so an onset includes the
    // latency of the pipeline. Without async, the sink can join a running pipeline without waiting
    // for its first buffer.
    g_object_set(e, "sync", TRUE, "async", FALSE, "signal-handoffs", TRUE, nullptr);
    g_signal_connect(e, "handoff", G_CALLBACK(OnSpeakerBlock), nullptr);
    std::lock_guard<std::mutex> lock(gSpeakerMu);
    gSpeakers[e] = SpeakerState{side};
    // A sink the engine takes down leaves its entry behind: it is never looked at again, and
    // the address is not reused while the bench keeps it referenced.
    gst_object_ref(e);
    return e;
}

// gRunning is set first because Run tests it on entry. A picture goes out about every 66.7 ms at
// 15 fps, a block of 960 bytes every 10 ms. A second call needs StopStimulus in between, since
// assigning to a thread that is still joinable terminates the process.
void StartStimulus() {
    gRunning = true;
    const size_t pictureBytes = size_t(kWidth) * kHeight * 3 / 2;
    gCameraThread = std::thread(Run, std::ref(gCamera), std::chrono::nanoseconds(1000000000 / kFps),
                                pictureBytes, FillPicture);
    gMicrophoneThread = std::thread(Run, std::ref(gMicrophone), std::chrono::milliseconds(10),
                                    size_t(kBlock) * 2, FillSound);
}

// Both threads are joined before the references go, because Run pushes to copied pointers without
// holding the lock.
void StopStimulus() {
    gRunning = false;
    if (gCameraThread.joinable()) gCameraThread.join();
    if (gMicrophoneThread.joinable()) gMicrophoneThread.join();
    for (Feed* feed : {&gCamera, &gMicrophone}) {
        std::lock_guard<std::mutex> lock(feed->mu);
        for (GstElement* e : feed->elements) gst_object_unref(e);
        feed->elements.clear();
    }
    std::lock_guard<std::mutex> lock(gSpeakerMu);
    for (auto& [e, state] : gSpeakers) gst_object_unref(e);
    gSpeakers.clear();
}

Clock::time_point SetBright(bool bright) {
    return Switch(gCamera, bright);
}

Clock::time_point SetTone(bool on) {
    return Switch(gMicrophone, on);
}

// Belongs after the last tone has died away and before SetTone(true); armed earlier, a leftover
// loud block would be taken for the onset.
void ArmOnset() {
    std::lock_guard<std::mutex> lock(gSpeakerMu);
    gArmed[0] = gArmed[1] = true;
}

// A side that is not armed returns at once with its previous onset. On a timeout *at is left
// untouched.
bool WaitOnset(Side side, Clock::time_point deadline, Clock::time_point* at) {
    std::unique_lock<std::mutex> lock(gSpeakerMu);
    if (!gSpeakerChanged.wait_until(lock, deadline, [&] { return !gArmed[side]; })) return false;
    *at = gOnset[side];
    return true;
}

// Waits until every sink of the side that has ever been loud has had a quiet block since the call.
// With from = 100, sinks last quiet at 103 and 98 keep it waiting until the second reports one
// above 100. While no sink of the side has been loud it stays false up to the deadline.
bool WaitQuiet(Side side, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(gSpeakerMu);
    const uint64_t from = gSequence;
    return gSpeakerChanged.wait_until(lock, deadline, [&] {
        bool any = false;
        for (const auto& [e, state] : gSpeakers) {
            if (state.side != side || !state.everLoud) continue;
            any = true;
            if (state.quietAt <= from) return false;
        }
        return any;
    });
}

// The weights add up to 1000, so white gives 255 and black 0; 200, 100, 50 gives 124200 / 1000 =
// 124.
int BrightnessOf(uint8_t r, uint8_t g, uint8_t b) {
    return (int(r) * 299 + int(g) * 587 + int(b) * 114) / 1000;
}

}  // namespace rtcbench
