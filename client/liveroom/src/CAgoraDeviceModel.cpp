/*
 * Wraps the engine's audio device manager and lists devices as a map from id to name. Init fetches
 * the manager and a device collection, and GetDeviceList runs it again before reading. Enumerate
 * and Select decide which kind of device is handled.
 */
#include "liveroom/CAgoraDeviceModel.h"

using namespace agora::rtc;

AgoraDeviceMap ReadDeviceCollection(IDeviceCollection* collection) {
    AgoraDeviceMap devices;
    if (!collection) return devices;
    const int count = collection->getCount();
    for (int i = 0; i < count; ++i) {
        char name[MAX_DEVICE_ID_LENGTH] = {0};
        char id[MAX_DEVICE_ID_LENGTH] = {0};
        if (collection->getDevice(i, name, id) == 0) devices.emplace(id, name);
    }
    return devices;
}

CAgoraAudioDeviceModel::~CAgoraAudioDeviceModel() {
    Release();
}

void CAgoraAudioDeviceModel::Release() {
    // The collection came from the manager, so it is released first; the nulls make a repeated
    // call do nothing.
    if (m_collection) m_collection->release();
    m_collection = nullptr;
    if (m_manager) m_manager->release();
    m_manager = nullptr;
}

bool CAgoraAudioDeviceModel::Init(IRtcEngine* engine) {
    Release();
    // Kept even when the rest fails, so that GetDeviceList can try again with the same engine.
    m_engine = engine;
    void* manager = nullptr;
    if (!engine || engine->queryInterface(AGORA_IID_AUDIO_DEVICE_MANAGER, &manager) != 0 ||
        !manager)
        return false;
    m_manager = static_cast<IAudioDeviceManager*>(manager);
    m_collection = Enumerate(m_manager);
    if (!m_collection) {
        m_manager->release();
        m_manager = nullptr;
        return false;
    }
    return true;
}

AgoraDeviceMap CAgoraAudioDeviceModel::GetDeviceList() {
    // Taken again each time: a device plugged in since shows up.
    Init(m_engine);
    return ReadDeviceCollection(m_collection);
}

bool CAgoraAudioDeviceModel::SetDevice(const std::string& id) {
    if (!m_manager) return false;
    char deviceId[MAX_DEVICE_ID_LENGTH] = {0};
    // std::string::copy writes no terminator; the zeroed array and the byte held back provide it.
    id.copy(deviceId, MAX_DEVICE_ID_LENGTH - 1);
    return Select(m_manager, deviceId) == 0;
}
