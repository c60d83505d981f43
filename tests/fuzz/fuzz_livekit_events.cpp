// What the live kit takes from outside: device names and ids from the engine's collections,
// remote uids and statistics into the quality helpers' JSON, the page's JSON into a quality
// event, and the page's uids and file paths into the engine's parameter texts.
#include <sanitizer/lsan_interface.h>

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "liveroom/CAgoraCameraModel.h"
#include "liveroom/ZRAgoraEventHandler.h"
#include "liveroom/ZRAgoraLiveKit.h"
#include "liveroom/ZRAgoraQosEvent.h"
#include "liveroom/ZRLiveKitQosHelper.h"
#include "liveroom/ZRSysQualityHelper.h"

namespace {

using namespace agora::rtc;

// A device list as the bytes give it: lines of "name\tid".
class FuzzedCollection : public IDeviceCollection {
public:
    explicit FuzzedCollection(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            const size_t tab = line.find('\t');
            entries_.emplace_back(line.substr(0, tab),
                                  tab == std::string::npos ? "" : line.substr(tab + 1));
        }
    }
    int getCount() override { return int(entries_.size()); }
    int getDevice(int index, char name[MAX_DEVICE_ID_LENGTH],
                  char id[MAX_DEVICE_ID_LENGTH]) override {
        if (index < 0 || index >= getCount()) return -2;
        std::snprintf(name, MAX_DEVICE_ID_LENGTH, "%s", entries_[size_t(index)].first.c_str());
        std::snprintf(id, MAX_DEVICE_ID_LENGTH, "%s", entries_[size_t(index)].second.c_str());
        return index % 7 == 6 ? -1 : 0;  // now and then an entry the engine fails to fill
    }
    void release() override {}

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Reads integers off the input.
class Numbers {
public:
    Numbers(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool more() const { return at_ < size_; }
    int32_t next() {
        uint32_t v = 0;
        for (int i = 0; i < 4 && at_ < size_; ++i) v = (v << 8) | data_[at_++];
        return int32_t(v);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "fuzz_livekit_events";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

ZRAgoraLiveKit& Kit() {
    static ZRAgoraLiveKit* kit = [] {
        auto* k = new ZRAgoraLiveKit(4711, "fuzz-room");
        k->Init("", "");
        // No heartbeats: their posts would go out to the collector.
        ZRAgoraEventHandler::Instance()->DetachQosHelpers();
        // The receiver owns what the kit reports.
        QObject::connect(k, &ZRBaseLiveKit::signal_EventReceived,
                         [](ZRLiveKitEvent* e) { delete e; });
        return k;
    }();
    return *kit;
}

void Devices(const std::string& text) {
    FuzzedCollection collection(text);
    const AgoraDeviceMap devices = ReadDeviceCollection(&collection);
    const auto v = CAgoraCameraModel::FirstVirtualCamera(devices);
    const auto r = CAgoraCameraModel::FirstRealCamera(devices);
    if (v != devices.end() && r != devices.end() && v == r) std::abort();
}

void Statistics(const uint8_t* data, size_t size) {
    ZRLiveKitQosHelper live(int(size), "fuzz-room", false);
    ZRSysQualityHelper system;
    Numbers n(data, size);
    while (n.more()) {
        const int32_t kind = n.next();
        switch (uint32_t(kind) % 5) {
            case 0:
                live.AddRemoteAudioSample(uint32_t(n.next()), n.next(), n.next(), n.next());
                break;
            case 1:
                live.AddRemoteVideoSample(uint32_t(n.next()), n.next(), n.next(), n.next(),
                                          n.next());
                break;
            case 2:
                live.AddLocalVideoSample(n.next(), n.next());
                break;
            case 3:
                live.SetNetworkRates(n.next(), n.next());
                system.AddNetworkSample(uint32_t(n.next()), n.next(), n.next());
                break;
            default:
                system.AddCpuSample(n.next());
                break;
        }
    }
    Json::StreamWriterBuilder writer;
    (void)Json::writeString(writer, live.TakeTracePayload());
    Json::Value payload;
    QObject::connect(&system, &ZRSysQualityHelper::signal_SysQualityEvent, [&](ZRLiveKitEvent* e) {
        payload = e->payload;
        delete e;
    });
    system.heartBeat();
    (void)Json::writeString(writer, payload);
}

void PageJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 100;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return;
    ZRAgoraQosEvent event(kAgoraRealtimeTrace);
    event.FillEventParams(value);
}

// What the page hands the kit: uids, file paths, sound ids.
void PageParameters(const std::string& text) {
    ZRAgoraLiveKit& kit = Kit();
    uint32_t uid = 0;
    std::memcpy(&uid, text.data(), std::min(text.size(), sizeof uid));
    kit.MuteRemoteStream(uid, int(uid % 4), uid & 1);
    kit.SetRemoteVideoStreamType(uid & 2, uid);
    kit.StartAudioPlayout(text, uid & 4, int(uid));
    kit.PlayEffect(int(uid), text, int(uid >> 8), uid & 8);
    kit.StopEffect(int(uid));
    std::vector<AudioVolumeInfo> speakers(text.size() / 8);
    if (!speakers.empty())
        std::memcpy(speakers.data(), text.data(), speakers.size() * sizeof(AudioVolumeInfo));
    kit.onAudioVolumeIndication(speakers.data(), unsigned(speakers.size()), 0);
    kit.onUserMuteAudio(uid, uid & 16);
    QCoreApplication::processEvents();
}

}  // namespace

// The kit and its engine once, outside the inputs. The sound server's device provider keeps a
// context per device probe when no server answers (as tests/platform/rtc/lsan.supp says): what
// the start allocates is not counted.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    __lsan_disable();
    App();
    Kit();
    __lsan_enable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            Devices(text);
            break;
        case 1:
            Statistics(data + 1, size - 1);
            break;
        case 2:
            PageJson(text);
            break;
        default:
            PageParameters(text);
            break;
    }
    return 0;
}
