// Glass-to-glass and mouth-to-ear latency between two engines in one channel on loopback,
// against two bare GStreamer pipelines of the same codecs (rtpbin over UDP on 127.0.0.1), in
// the same run. The sending engine and the bare sender take their pictures and sound from the
// same bench camera and microphone, so that one switch (the picture from dark to bright or
// back, a tone's onset) reaches both systems at once; each receiver notes when it got there:
// the engine's through the picture tap of the sender's video and the bench speaker it plays
// on, the bare one through the same kind of picture sink and speaker. A round is the median of
// its switches; the first round, at least 15 s long, is not counted.
//
// Usage: bench_rtc_latency [rounds=5] [switches=8]

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "BareRtpParty.h"
#include "RtcBenchDevices.h"
#include "RtcTestUtil.h"
#include "testsupport/BenchRun.h"
#include "testsupport/Environment.h"
#include "testsupport/Wait.h"

using namespace agora::rtc;
using namespace rtcbench;

namespace {

constexpr uid_t kSender = 1, kReceiver = 2;
constexpr int kX = kWidth / 2, kY = kHeight / 2;
constexpr auto kSwitchDeadline = std::chrono::seconds(10);
constexpr auto kSettle = std::chrono::seconds(15);

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

int EngineBrightness(IRtcEngine* receiver) {
    testing::VideoTap tap;
    if (!testing::videoTap(receiver, kSender, kX, kY, &tap) || tap.frames == 0) return -1;
    return BrightnessOf(tap.red, tap.green, tap.blue);
}

bool Shows(int brightness, bool bright) {
    return brightness >= 0 && (bright ? brightness > 128 : brightness < 128);
}

// One switch of the picture: the delay until each receiver shows it.
bool PictureSwitch(IRtcEngine* receiver, const BareRtpParty& bare, bool bright, double* engineMs,
                   double* bareMs) {
    const Clock::time_point at = SetBright(bright);
    const auto deadline = at + kSwitchDeadline;
    bool engineSeen = false, bareSeen = false;
    while (!(engineSeen && bareSeen)) {
        const auto now = Clock::now();
        if (now > deadline) return false;
        // Sampled every half millisecond: the same small error on both sides.
        if (!engineSeen && Shows(EngineBrightness(receiver), bright)) {
            engineSeen = true;
            *engineMs = Ms(now - at);
        }
        if (!bareSeen && Shows(bare.Brightness(kX, kY), bright)) {
            bareSeen = true;
            *bareMs = Ms(now - at);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// One tone onset: the delay until each speaker plays it; then the tone stops and both go quiet.
bool ToneOnset(double* engineMs, double* bareMs) {
    ArmOnset();
    const Clock::time_point at = SetTone(true);
    const auto deadline = at + kSwitchDeadline;
    Clock::time_point engineAt, bareAt;
    const bool heard =
        WaitOnset(kEngineSide, deadline, &engineAt) && WaitOnset(kBareSide, deadline, &bareAt);
    SetTone(false);
    const auto quietBy = Clock::now() + kSwitchDeadline;
    const bool quiet = WaitQuiet(kEngineSide, quietBy) && WaitQuiet(kBareSide, quietBy);
    if (!heard || !quiet) return false;
    *engineMs = Ms(engineAt - at);
    *bareMs = Ms(bareAt - at);
    return true;
}

template <class Device>
bool WithDeviceManager(IRtcEngine* engine, int iid, Device call) {
    void* p = nullptr;
    if (engine->queryInterface(iid, &p) != 0 || !p) return false;
    return call(p);
}

bool UseBenchDevices(IRtcEngine* sender, IRtcEngine* receiver) {
    return WithDeviceManager(sender, AGORA_IID_VIDEO_DEVICE_MANAGER,
                             [](void* p) {
                                 auto* m = static_cast<IVideoDeviceManager*>(p);
                                 const int r = m->setDevice(kBenchCameraId);
                                 m->release();
                                 return r == 0;
                             }) &&
           WithDeviceManager(sender, AGORA_IID_AUDIO_DEVICE_MANAGER,
                             [](void* p) {
                                 auto* m = static_cast<IAudioDeviceManager*>(p);
                                 const int r = m->setRecordingDevice(kBenchMicrophoneId);
                                 m->release();
                                 return r == 0;
                             }) &&
           WithDeviceManager(receiver, AGORA_IID_AUDIO_DEVICE_MANAGER, [](void* p) {
               auto* m = static_cast<IAudioDeviceManager*>(p);
               const int r = m->setPlaybackDevice(kBenchSpeakerId);
               m->release();
               return r == 0;
           });
}

int Fail(const char* what) {
    std::fprintf(stderr, "bench_rtc_latency: %s\n", what);
    return 1;
}

int Run(int rounds, int switches) {
    testsupport::RuntimeEnvironment runtime;  // the channel's folder
    testsupport::RecordingHandler senderEvents, receiverEvents;
    IRtcEngine* sender = testsupport::StartEngine(senderEvents);
    IRtcEngine* receiver = testsupport::StartEngine(receiverEvents);
    if (!sender || !receiver) return Fail("no engine");
    if (!UseBenchDevices(sender, receiver))
        return Fail("the engine does not list the bench devices");
    if (sender->joinChannel(nullptr, "latency", nullptr, kSender) != 0 ||
        receiver->joinChannel(nullptr, "latency", nullptr, kReceiver) != 0)
        return Fail("cannot join");

    BareRtpParty bareSender({MakeBenchCamera, MakeBenchMicrophone, nullptr, nullptr});
    BareRtpParty bareReceiver(
        {nullptr, nullptr, [] { return MakeBenchSpeaker(kBareSide); }, nullptr});
    if (!bareSender.Start() || !bareReceiver.Start())
        return Fail("the bare pipelines do not start");
    bareSender.AddPeer(bareReceiver.ports());
    bareReceiver.AddPeer(bareSender.ports());

    if (!testsupport::WaitUntil(
            [&] {
                return Shows(EngineBrightness(receiver), false) &&
                       Shows(bareReceiver.Brightness(kX, kY), false);
            },
            std::chrono::seconds(60)))
        return Fail("no picture at a receiver");

    // rtpbin lines a sender's audio up with its video once it has the sender's reports (every
    // 5 s by default for the bare pipelines, every second for the engine): the uncounted round
    // goes on until both had time for two of them.
    const auto settled = Clock::now() + kSettle;
    testsupport::PairedRounds pictures("glass to glass", "bare rtpbin", "ms");
    testsupport::PairedRounds sound("mouth to ear", "bare rtpbin", "ms");
    bool bright = false;
    for (int round = 0; round <= rounds; ++round) {
        std::vector<double> engineVideo, bareVideo, engineAudio, bareAudio;
        for (int i = 0; i < switches; ++i) {
            double e = 0, b = 0;
            bright = !bright;
            if (!PictureSwitch(receiver, bareReceiver, bright, &e, &b))
                return Fail("a picture switch did not arrive");
            engineVideo.push_back(e);
            bareVideo.push_back(b);
            if (!ToneOnset(&e, &b)) return Fail("a tone did not arrive");
            engineAudio.push_back(e);
            bareAudio.push_back(b);
        }
        if (round == 0) {  // warming up
            if (Clock::now() < settled) --round;
            continue;
        }
        using testsupport::Median;
        pictures.Add(Median(engineVideo), 0, Median(bareVideo), 0);
        sound.Add(Median(engineAudio), 0, Median(bareAudio), 0);
    }
    pictures.PrintRatioSummary("1.2 or less");
    sound.PrintRatioSummary("1.2 or less");

    sender->leaveChannel();
    receiver->leaveChannel();
    sender->release(true);
    receiver->release(true);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int switches = argc > 2 ? std::atoi(argv[2]) : 8;
    if (rounds < 1 || switches < 1) return Fail("usage: bench_rtc_latency [rounds] [switches]");
    gst_init(&argc, &argv);
    if (!RegisterBenchDevices()) return Fail("cannot register the bench devices");
    StartStimulus();
    const int result = Run(rounds, switches);
    StopStimulus();
    return result;
}
