// The process-wide receiver of the engine's statistics: every live kit forwards its callbacks
// here, and this feeds the two quality helpers of the kit created last.
#pragma once

#include <QMutex>
#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

#include "liveroom/ZRBaseLiveKit.h"
#include "rtc/IRtcEngine.h"

class ZRLiveKitQosHelper;
class ZRSysQualityHelper;

class ZRAgoraEventHandler : public QObject, public agora::rtc::IRtcEngineEventHandler {
    Q_OBJECT
public:
    static ZRAgoraEventHandler* Instance();

    // New helpers for uid and channel replace those held; GUI thread (the helpers' timers live
    // there).
    void AttachQosHelpers(uint32_t uid, const std::string& channelName);
    void DetachQosHelpers();
    // Dropped when no helpers are attached.
    void SetSdkVersion(const std::string& version);

    // The helpers attached now (none when detached).
    std::shared_ptr<ZRLiveKitQosHelper> LiveKitQosHelper();
    std::shared_ptr<ZRSysQualityHelper> SysQualityHelper();

    void onRtcStats(const agora::rtc::RtcStats& stats) override;
    void onNetworkQuality(agora::rtc::uid_t uid, int txQuality, int rxQuality) override;
    void onLocalVideoStats(const agora::rtc::LocalVideoStats& stats) override;
    void onRemoteVideoStats(const agora::rtc::RemoteVideoStats& stats) override;
    void onRemoteAudioStats(const agora::rtc::RemoteAudioStats& stats) override;

signals:
    void signal_EventReceived(ZRLiveKitEvent* event);

private:
    ZRAgoraEventHandler() = default;
    ~ZRAgoraEventHandler() override = default;

    QMutex m_mutex;
    std::shared_ptr<ZRLiveKitQosHelper> m_liveKitQos;
    std::shared_ptr<ZRSysQualityHelper> m_sysQuality;
    uint32_t m_uid = 0;
};
