/*
 * Takes the engine's statistics callbacks and feeds them to two quality helpers. AttachQosHelpers
 * installs the pair and DetachQosHelpers drops it; with none attached, samples are discarded and
 * SetSdkVersion has no effect. Callbacks may run on engine threads, so the pointers are read and
 * replaced under m_mutex, and each callback works on its own shared copy after the lock is
 * released.
 */
#include "liveroom/ZRAgoraEventHandler.h"

#include <QMutexLocker>
#include <QThread>

#include "liveroom/ZRLiveKitQosHelper.h"
#include "liveroom/ZRSysQualityHelper.h"
#include "pagedata/ZRJSPageData.h"

using namespace agora::rtc;

namespace {

// The last reference may go on an engine thread while a callback still uses the helper; its
// timer must be stopped on the thread that owns it.
template <class Helper>
std::shared_ptr<Helper> OwnedOnItsThread(Helper* helper) {
    return std::shared_ptr<Helper>(helper, [](Helper* h) {
        // deleteLater leaves the deletion to the owning thread's event loop, so that thread must
        // still be running one.
        if (h->thread() == QThread::currentThread())
            delete h;
        else
            h->deleteLater();
    });
}

}  // namespace

ZRAgoraEventHandler* ZRAgoraEventHandler::Instance() {
    static ZRAgoraEventHandler instance;
    return &instance;
}

void ZRAgoraEventHandler::AttachQosHelpers(uint32_t uid, const std::string& channelName) {
    // Both helpers are built and connected before the lock is taken, so a callback never sees a
    // half-prepared pair.
    auto newLiveKitQos = OwnedOnItsThread(new ZRLiveKitQosHelper(int(uid), channelName, true));
    auto newSysQuality = OwnedOnItsThread(new ZRSysQualityHelper);
    // Queued, so the signal is passed on in this object's thread.
    connect(newSysQuality.get(), &ZRSysQualityHelper::signal_SysQualityEvent, this,
            &ZRAgoraEventHandler::signal_EventReceived, Qt::QueuedConnection);
    QMutexLocker lock(&m_mutex);
    m_uid = uid;
    m_liveKitQos = std::move(newLiveKitQos);
    m_sysQuality = std::move(newSysQuality);
}

void ZRAgoraEventHandler::DetachQosHelpers() {
    QMutexLocker lock(&m_mutex);
    m_liveKitQos.reset();
    m_sysQuality.reset();
    m_uid = 0;
}

void ZRAgoraEventHandler::SetSdkVersion(const std::string& version) {
    if (auto helper = LiveKitQosHelper()) helper->SetSdkVersion(version);
}

std::shared_ptr<ZRLiveKitQosHelper> ZRAgoraEventHandler::LiveKitQosHelper() {
    QMutexLocker lock(&m_mutex);
    return m_liveKitQos;
}

std::shared_ptr<ZRSysQualityHelper> ZRAgoraEventHandler::SysQualityHelper() {
    QMutexLocker lock(&m_mutex);
    return m_sysQuality;
}

void ZRAgoraEventHandler::onRtcStats(const RtcStats& stats) {
    if (auto helper = SysQualityHelper()) helper->AddCpuSample(RoundHalfUp(stats.cpuTotalUsage));
}

void ZRAgoraEventHandler::onNetworkQuality(uid_t uid, int txQuality, int rxQuality) {
    std::shared_ptr<ZRLiveKitQosHelper> liveKitQos;
    std::shared_ptr<ZRSysQualityHelper> sysQuality;
    {
        // One lock covers both helpers and the uid, so all three come from the same attachment.
        QMutexLocker lock(&m_mutex);
        liveKitQos = m_liveKitQos;
        sysQuality = m_sysQuality;
        // The engine reports the local user as 0; after attaching with uid 1001, such a sample is
        // recorded under 1001.
        if (uid == 0) uid = m_uid;
    }
    if (liveKitQos) liveKitQos->SetNetworkRates(txQuality, rxQuality);
    if (sysQuality) sysQuality->AddNetworkSample(uid, txQuality, rxQuality);
}

void ZRAgoraEventHandler::onLocalVideoStats(const LocalVideoStats& stats) {
    if (auto helper = LiveKitQosHelper())
        helper->AddLocalVideoSample(stats.sentBitrate, stats.sentFrameRate);
}

void ZRAgoraEventHandler::onRemoteVideoStats(const RemoteVideoStats& stats) {
    if (auto helper = LiveKitQosHelper())
        helper->AddRemoteVideoSample(stats.uid, stats.receivedBitrate, stats.delay, stats.width,
                                     stats.height);
}

void ZRAgoraEventHandler::onRemoteAudioStats(const RemoteAudioStats& stats) {
    if (auto helper = LiveKitQosHelper())
        helper->AddRemoteAudioSample(stats.uid, stats.quality, stats.networkTransportDelay,
                                     stats.audioLossRate);
}
