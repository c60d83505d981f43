// Media samples of the engine's statistics (engine threads), posted as one trace event to the
// quality collector at every heartbeat (GUI thread).
#pragma once

#include <json/json.h>

#include <QMutex>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <list>
#include <map>
#include <string>

class ZRLiveKitQosHelper : public QObject {
    Q_OBJECT
public:
    using Sample = std::map<std::string, int64_t>;

    // Starts the heartbeat (setting "qos.heartbeat_ms", 30000 when unset).
    ZRLiveKitQosHelper(int uid, const std::string& channelId, bool enabled);
    ~ZRLiveKitQosHelper() override;

    // The teacher's streams only, and only on a student's client.
    void AddRemoteAudioSample(uint32_t uid, int quality, int delay, int lost);
    void AddRemoteVideoSample(uint32_t uid, int bitrate, int delay, int width, int height);
    // Every third call of the process keeps a sample.
    void AddLocalVideoSample(int sentBitrate, int sentFrameRate);
    // Latest values win.
    void SetNetworkRates(int txQuality, int rxQuality);
    void SetSdkVersion(const std::string& version);

    // The trace payload of the samples gathered so far, which it takes.
    Json::Value TakeTracePayload();

public slots:
    void heartBeat();

private:
    const int m_uid;
    const std::string m_channelId;
    const bool m_enabled;
    QMutex m_mutex;
    std::map<std::string, int> m_counters;
    std::list<Sample> m_localVideoSamples;
    std::list<Sample> m_remoteVideoSamples;
    std::list<Sample> m_remoteAudioSamples;
    std::string m_sdkVersion;
    QTimer m_timer;
};

// The heartbeat period of both quality helpers in ms.
int QosHeartbeatInterval();
// Milliseconds since 1970 on the service's clock.
int64_t QosEventTime();
