// What the three device models share: a device list read from one of the engine's collections,
// as a map from device id to name (ascending ids; a repeated id keeps its first name).
#pragma once

#include <map>
#include <string>

#include "rtc/IRtcEngine.h"

using AgoraDeviceMap = std::map<std::string, std::string>;

// Every entry getDevice fills; an empty map without a collection.
AgoraDeviceMap ReadDeviceCollection(agora::rtc::IDeviceCollection* collection);

// The recording and playback models: the audio device manager and one collection of it, taken
// again before every list so that a list shows the devices present now.
class CAgoraAudioDeviceModel {
public:
    virtual ~CAgoraAudioDeviceModel();

    bool Init(agora::rtc::IRtcEngine* engine);
    AgoraDeviceMap GetDeviceList();
    bool SetDevice(const std::string& id);

protected:
    virtual agora::rtc::IDeviceCollection* Enumerate(agora::rtc::IAudioDeviceManager* manager) = 0;
    virtual int Select(agora::rtc::IAudioDeviceManager* manager, const char* id) = 0;

private:
    void Release();

    agora::rtc::IRtcEngine* m_engine = nullptr;
    agora::rtc::IAudioDeviceManager* m_manager = nullptr;
    agora::rtc::IDeviceCollection* m_collection = nullptr;
};
