/*
 * Lists, selects and previews cameras through Agora's video device manager. Init comes first: it
 * obtains the manager and the one collection that GetDeviceList reads until the next Init.
 * StartDeviceTest builds on both, leaving a virtual camera for a real one before it opens the
 * preview.
 */
#include "liveroom/CAgoraCameraModel.h"

#include <QtDebug>

using namespace agora::rtc;

namespace {

const char* const kVirtualCameraNames[] = {"ManyCam", "CyberLink", "PerfectCam"};

}  // namespace

CAgoraCameraModel::~CAgoraCameraModel() {
    Release();
}

// The collection goes before the manager that produced it. Nulling both pointers makes a repeated
// call harmless, as when Init and later the destructor run it.
void CAgoraCameraModel::Release() {
    if (m_collection) m_collection->release();
    m_collection = nullptr;
    if (m_manager) m_manager->release();
    m_manager = nullptr;
}

bool CAgoraCameraModel::Init(IRtcEngine* engine) {
    Release();
    // Stored even when null, so that SetDevice and StartDeviceTest then refuse with false.
    m_engine = engine;
    if (!engine) return false;
    engine->enableVideo();
    void* manager = nullptr;
    if (engine->queryInterface(AGORA_IID_VIDEO_DEVICE_MANAGER, &manager) != 0 || !manager)
        return false;
    m_manager = static_cast<IVideoDeviceManager*>(manager);
    m_collection = m_manager->enumerateVideoDevices();
    return m_collection != nullptr;
}

AgoraDeviceMap CAgoraCameraModel::GetDeviceList() {
    return ReadDeviceCollection(m_collection);
}

bool CAgoraCameraModel::SetDevice(const std::string& id) {
    if (!m_engine || !m_manager) return false;
    char deviceId[MAX_DEVICE_ID_LENGTH] = {0};
    // copy() writes no terminator; the zeroed buffer and the spared last byte supply it, and a
    // longer id is cut.
    id.copy(deviceId, MAX_DEVICE_ID_LENGTH - 1);
    if (m_manager->setDevice(deviceId) != 0) {
        qDebug("切换摄像头失败, 摄像头ID: %s", id.c_str());
        return false;
    }
    m_engine->disableVideo();
    m_engine->enableVideo();
    return true;
}

bool CAgoraCameraModel::IsVirtualCamera(const std::string& id, const std::string& name) {
    // Case-sensitive substring match on id or name: "ManyCam Virtual Webcam" counts, "manycam"
    // does not.
    for (const char* v : kVirtualCameraNames)
        if (id.find(v) != std::string::npos || name.find(v) != std::string::npos) return true;
    return false;
}

AgoraDeviceMap::const_iterator CAgoraCameraModel::FirstVirtualCamera(
    const AgoraDeviceMap& cameras) {
    for (auto it = cameras.begin(); it != cameras.end(); ++it)
        if (IsVirtualCamera(it->first, it->second)) return it;
    return cameras.end();
}

AgoraDeviceMap::const_iterator CAgoraCameraModel::FirstRealCamera(const AgoraDeviceMap& cameras) {
    for (auto it = cameras.begin(); it != cameras.end(); ++it)
        if (!IsVirtualCamera(it->first, it->second)) return it;
    return cameras.end();
}

bool CAgoraCameraModel::StartDeviceTest(bool start, uintptr_t window) {
    if (!m_engine) return false;
    if (!start) {
        m_engine->disableVideo();
        m_engine->stopPreview();
        m_deviceTesting = false;
        return true;
    }
    // Checked only after the stop branch, so stopping needs no window.
    if (!window) return false;
    const AgoraDeviceMap cameras = GetDeviceList();
    // One virtual camera anywhere in the list triggers the switch, whichever camera is in use;
    // with virtual ones only, the selection stays.
    const auto virtualCamera = FirstVirtualCamera(cameras);
    if (virtualCamera != cameras.end()) {
        qDebug("发现虚拟摄像头 : %s , %s", virtualCamera->first.c_str(),
               virtualCamera->second.c_str());
        const auto real = FirstRealCamera(cameras);
        if (real != cameras.end()) {
            SetDevice(real->first);
            qDebug("发现虚拟摄像头, 设置非虚拟摄像头 %s, %s", real->first.c_str(),
                   real->second.c_str());
        }
    }
    VideoCanvas canvas;
    canvas.view = reinterpret_cast<view_t>(window);
    canvas.renderMode = 1;
    canvas.uid = 0;
    m_engine->setupLocalVideo(canvas);
    m_engine->enableVideo();
    m_engine->setVideoProfile(20, false);
    m_engine->startPreview();
    m_deviceTesting = true;
    return true;
}
