// The cameras of the engine: the collection taken at initialisation, the selection, and the
// device check's preview, which passes over virtual cameras.
#pragma once

#include <cstdint>
#include <string>

#include "liveroom/CAgoraDeviceModel.h"

class CAgoraCameraModel {
public:
    ~CAgoraCameraModel();

    // Enables video and takes the camera collection; true with both manager and collection.
    bool Init(agora::rtc::IRtcEngine* engine);
    AgoraDeviceMap GetDeviceList();
    // Restarts video on the new camera; false when the engine refuses the id.
    bool SetDevice(const std::string& id);
    bool StartDeviceTest(bool start, uintptr_t window);
    bool IsDeviceTesting() const { return m_deviceTesting; }

    // Virtual when id or name holds one of the known virtual camera names (case-sensitive).
    static bool IsVirtualCamera(const std::string& id, const std::string& name);
    // The first virtual camera of the list, and the first real one; end() when there is none.
    static AgoraDeviceMap::const_iterator FirstVirtualCamera(const AgoraDeviceMap& cameras);
    static AgoraDeviceMap::const_iterator FirstRealCamera(const AgoraDeviceMap& cameras);

private:
    void Release();

    agora::rtc::IRtcEngine* m_engine = nullptr;
    agora::rtc::IVideoDeviceManager* m_manager = nullptr;
    agora::rtc::IDeviceCollection* m_collection = nullptr;
    bool m_deviceTesting = false;
};
