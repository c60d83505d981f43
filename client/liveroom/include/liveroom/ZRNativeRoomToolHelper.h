// Process-wide helper of the classroom's chrome: status values from media threads onto the GUI
// thread (network pop-up, reconnect tip), device lists, video mode, line switch and page reload.
// The page fills and clears the three pointers. GUI thread, except the five Notify* entries.
#pragma once

#include <QObject>
#include <string>
#include <vector>

#include "liveroom/ZRBaseLiveKit.h"
#include "liveroom/ZRRoomInfo.h"

class PWNativeRoomWidget;
class PWNetStatusWidget;
class ZRNativeRoomFacade;

class ZRNativeRoomToolHelper : public QObject {
    Q_OBJECT

public:
    static ZRNativeRoomToolHelper* Instance();

    // Any thread: each posts the value to the slot of the same name with "Imp" (queued).
    void NotifyCpuUsage(int level);
    void NotifyDelay(int ms);
    void NotifyLostRate(int percent);
    void NotifyNetStatus(int level);
    void NotifyOnlineStatus(bool isOnline);

    // Teacher first; empty without facade.
    std::vector<ZRRoomUser> GetUsers() const;
    // Through the facade; empty or nothing without one.
    std::vector<ZRDeviceInfo> GetDeviceList(int deviceType) const;
    bool SetDevice(const ZRDeviceInfo& device);
    // Only with a facade: stores the mode, then the facade's SetVideoMode.
    void SetVideoMode(int mode, bool silent);
    int GetVideoMode() const { return m_videoMode; }
    // Only with a page: its classroom view shows its browser page and reloads it.
    void ReloadPage();
    // 1, 2 or 4: the line "pwroom.line<n>" when its setting is set and differs from the current
    // address; the page then loads it.
    void SwitchLine(int line);
    int GetLine() const { return m_line; }
    const std::string& GetLineAddress() const { return m_lineAddress; }

    ZRNativeRoomFacade* m_facade = nullptr;    // not owned
    PWNativeRoomWidget* m_page = nullptr;      // not owned
    PWNetStatusWidget* m_netStatus = nullptr;  // not owned

public slots:
    void NotifyNetStatusImp(int level);
    void NotifyLostRateImp(int level);
    void NotifyCpuUsageImp(int level);
    void NotifyDelayImp(int level);
    void NotifyOnlineStatusImp(bool isOnline);

private:
    ZRNativeRoomToolHelper();
    ~ZRNativeRoomToolHelper() override = default;

    int m_videoMode = 0;
    int m_line = 2;
    std::string m_lineAddress;
};
