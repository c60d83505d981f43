// CPU, memory and network samples (engine threads), handed to the room as one system-quality
// live-kit event at every heartbeat (GUI thread).
#pragma once

#include <QMutex>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <list>
#include <map>
#include <utility>

#include "liveroom/ZRBaseLiveKit.h"

class ZRSysQualityHelper : public QObject {
    Q_OBJECT
public:
    // Starts the heartbeat (the period of ZRLiveKitQosHelper).
    ZRSysQualityHelper();
    ~ZRSysQualityHelper() override;

    // Every third call of the process keeps a CPU and a memory sample.
    void AddCpuSample(int cpuPercent);
    void AddNetworkSample(uint32_t uid, int txQuality, int rxQuality);

public slots:
    void heartBeat();

signals:
    // The receiver owns the event.
    void signal_SysQualityEvent(ZRLiveKitEvent* event);

private:
    QMutex m_mutex;
    std::list<int> m_cpuSamples;
    std::list<int> m_memSamples;
    std::map<uint32_t, std::list<std::pair<int, int>>> m_networkSamples;  // (tx, rx) by uid
    QTimer m_timer;
};
