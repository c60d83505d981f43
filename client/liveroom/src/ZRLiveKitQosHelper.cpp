/*
 * Gathers quality figures of one user's call and reports them at a steady interval. The Add and
 * Set methods may be called from engine threads and store their values under m_mutex; the timer
 * runs heartBeat, which takes what has gathered since the last beat as one JSON payload and
 * records it as a trace event. Sample lists are emptied by each beat, while the counters and the
 * SDK version stay and are sent again.
 */
#include "liveroom/ZRLiveKitQosHelper.h"

#include <QMutexLocker>
#include <cerrno>
#include <cstdlib>

#include "PwQos/QosManager.h"
#include "browser/ZRCefAppHelper.h"
#include "liveroom/ZRAgoraQosEvent.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "roomservice/ZRPWTimeNow.h"

namespace {

const char kHeartbeatSetting[] = "qos.heartbeat_ms";
const int kDefaultHeartbeatMs = 30000;
const char kDownloadRate[] = "agora_network_download_rate";
const char kUploadRate[] = "agora_network_upload_rate";

// Calls of the process, counted under the helper's mutex.
int64_t g_localVideoCalls = 0;

// Only the teacher's streams, and only on a student's client.
bool IsTeacherStreamForStudent(int ownUid, uint32_t uid) {
    const ZRNativeRoomContext* room = ZRNativeRoomContext::Instance();
    return room->IsNotTeacher(static_cast<uint32_t>(ownUid)) && room->IsTeacherUid(uid);
}

Json::Value SampleList(const std::list<ZRLiveKitQosHelper::Sample>& samples) {
    Json::Value list(Json::arrayValue);
    for (const auto& sample : samples) {
        Json::Value object(Json::objectValue);
        for (const auto& member : sample) object[member.first] = Json::Int64(member.second);
        list.append(object);
    }
    return list;
}

}  // namespace

// Accepts the setting only if the whole text is a number from 1 to 3600000, which is one hour:
// "5000" gives 5000, while "", "5s", "0" and "4000000" give the default of 30000.
int QosHeartbeatInterval() {
    std::string text;
    ZRCefAppHelper::Instance()->GetCefSetting(0, kHeartbeatSetting, text);
    // strtol reports an overflow through errno and never resets it, so an old error would spoil a
    // good value.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 1 || value > 3600000)
        return kDefaultHeartbeatMs;
    return static_cast<int>(value);
}

int64_t QosEventTime() {
    return ZRPWTimeNow::Instance().Now();
}

ZRLiveKitQosHelper::ZRLiveKitQosHelper(int uid, const std::string& channelId, bool enabled)
    : m_uid(uid), m_channelId(channelId), m_enabled(enabled) {
    // The service clock answers on the thread that first asks: make that this one, not an
    // engine thread.
    ZRPWTimeNow::Instance();
    // The timer ticks on the thread that creates the helper, which therefore needs a running event
    // loop.
    connect(&m_timer, &QTimer::timeout, this, &ZRLiveKitQosHelper::heartBeat);
    m_timer.start(QosHeartbeatInterval());
}

ZRLiveKitQosHelper::~ZRLiveKitQosHelper() {
    m_timer.stop();
}

void ZRLiveKitQosHelper::AddRemoteAudioSample(uint32_t uid, int quality, int delay, int lost) {
    if (!IsTeacherStreamForStudent(m_uid, uid)) return;
    // Built before the lock is taken, so the mutex is held for the push alone and not while the
    // clock is asked.
    Sample sample{{"uid", uid},
                  {"quality", quality},
                  {"event_time", QosEventTime()},
                  {"delay", delay},
                  {"lost", lost}};
    QMutexLocker lock(&m_mutex);
    m_remoteAudioSamples.push_back(std::move(sample));
}

void ZRLiveKitQosHelper::AddRemoteVideoSample(uint32_t uid, int bitrate, int delay, int width,
                                              int height) {
    if (!IsTeacherStreamForStudent(m_uid, uid)) return;
    Sample sample{{"uid", uid}, {"delay", delay}, {"event_time", QosEventTime()},
                  {"w", width}, {"h", height},    {"br", bitrate},
                  {"fr", 0}};
    QMutexLocker lock(&m_mutex);
    m_remoteVideoSamples.push_back(std::move(sample));
}

void ZRLiveKitQosHelper::AddLocalVideoSample(int sentBitrate, int sentFrameRate) {
    QMutexLocker lock(&m_mutex);
    // Keeps the third, sixth and ninth call and so on. The count runs on across helpers, so a new
    // helper's first sample may be kept or dropped.
    if (++g_localVideoCalls % 3 == 0)
        m_localVideoSamples.push_back({{"sentBr", sentBitrate}, {"sentFr", sentFrameRate}});
}

void ZRLiveKitQosHelper::SetNetworkRates(int txQuality, int rxQuality) {
    QMutexLocker lock(&m_mutex);
    // In spite of the key names, these are the engine's quality grades and not rates. Each call
    // overwrites the last, so a beat sends only the newest pair.
    m_counters[kDownloadRate] = rxQuality;
    m_counters[kUploadRate] = txQuality;
}

void ZRLiveKitQosHelper::SetSdkVersion(const std::string& version) {
    QMutexLocker lock(&m_mutex);
    m_sdkVersion = version;
}

// Copies and clears under one lock, so a sample added meanwhile lands in this payload or the next,
// neither lost nor sent twice. A list without samples is left out of the payload altogether.
Json::Value ZRLiveKitQosHelper::TakeTracePayload() {
    QMutexLocker lock(&m_mutex);
    Json::Value payload(Json::objectValue);
    for (const auto& counter : m_counters) payload[counter.first] = counter.second;
    payload["agora_channel_id"] = m_channelId;
    payload["agora_sdk_version"] = m_sdkVersion;
    if (!m_remoteVideoSamples.empty())
        payload["agora_videoState"] = SampleList(m_remoteVideoSamples);
    if (!m_remoteAudioSamples.empty())
        payload["agora_audioState"] = SampleList(m_remoteAudioSamples);
    if (!m_localVideoSamples.empty()) payload["local_videoState"] = SampleList(m_localVideoSamples);
    m_remoteVideoSamples.clear();
    m_remoteAudioSamples.clear();
    m_localVideoSamples.clear();
    return payload;
}

void ZRLiveKitQosHelper::heartBeat() {
    // Taken even when reporting is disabled, since otherwise the sample lists would grow for as
    // long as the call lasts.
    const Json::Value payload = TakeTracePayload();
    if (!m_enabled) return;
    ZRAgoraQosEvent event(kAgoraRealtimeTrace);
    event.FillEventParams(payload);
    ZRPW::ZRPWQosManager::Instance().RecordEvent(event);
}
