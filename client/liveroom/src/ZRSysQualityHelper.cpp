/*
 * Collects processor, memory and network samples and sends them off as one event at each timer
 * beat. The Add calls and the beat share one mutex, so samples may come from other threads. A beat
 * empties the lists, so an event holds only what arrived since the one before.
 */
#include "liveroom/ZRSysQualityHelper.h"

#include <QMutexLocker>
#include <string>

#include "liveroom/ZRLiveKitQosHelper.h"

namespace {

// The memory sample has no source on the engine's side: a fixed figure.
const int kMemorySample = 60;

// Calls of the process, counted under the helper's mutex.
int64_t g_cpuCalls = 0;

// An empty list is null.
Json::Value IntList(const std::list<int>& values) {
    Json::Value list;
    for (int v : values) list.append(v);
    return list;
}

}  // namespace

ZRSysQualityHelper::ZRSysQualityHelper() {
    connect(&m_timer, &QTimer::timeout, this, &ZRSysQualityHelper::heartBeat);
    m_timer.start(QosHeartbeatInterval());
}

ZRSysQualityHelper::~ZRSysQualityHelper() {
    m_timer.stop();
}

void ZRSysQualityHelper::AddCpuSample(int cpuPercent) {
    QMutexLocker lock(&m_mutex);
    // Keeps calls 3, 6, 9 and so on; a beat does not restart the count. A memory figure goes in
    // with each kept value, so both lists stay equally long.
    if (++g_cpuCalls % 3 != 0) return;
    m_cpuSamples.push_back(cpuPercent);
    m_memSamples.push_back(kMemorySample);
}

void ZRSysQualityHelper::AddNetworkSample(uint32_t uid, int txQuality, int rxQuality) {
    QMutexLocker lock(&m_mutex);
    m_networkSamples[uid].emplace_back(txQuality, rxQuality);
}

void ZRSysQualityHelper::heartBeat() {
    auto* event = new ZRLiveKitEvent;
    event->type = ZRLiveKitEvent::kSystemQuality;
    {
        QMutexLocker lock(&m_mutex);
        Json::Value payload(Json::objectValue);
        payload["cpu"] = IntList(m_cpuSamples);
        payload["mem"] = IntList(m_memSamples);
        // Stays null when no network sample came in; the first uid turns it into an object.
        Json::Value network;
        for (const auto& user : m_networkSamples) {
            Json::Value& list = network[std::to_string(user.first)];
            for (const auto& sample : user.second) {
                Json::Value entry(Json::objectValue);
                entry["txQuality"] = sample.first;
                entry["rxQuality"] = sample.second;
                list.append(entry);
            }
        }
        payload["network"] = network;
        event->payload = payload;
        m_cpuSamples.clear();
        m_memSamples.clear();
        m_networkSamples.clear();
    }
    // Sent after the mutex is released, since a directly connected slot that adds a sample would
    // otherwise block on it. The event goes out as a raw pointer, and the helper keeps none.
    emit signal_SysQualityEvent(event);
}
