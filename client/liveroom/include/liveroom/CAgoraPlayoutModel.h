// The speakers of the engine.
#pragma once

#include "liveroom/CAgoraDeviceModel.h"

// Only the two device-specific steps differ here; Init, GetDeviceList and SetDevice are inherited
// unchanged.
class CAgoraPlayoutModel : public CAgoraAudioDeviceModel {
protected:
    agora::rtc::IDeviceCollection* Enumerate(agora::rtc::IAudioDeviceManager* manager) override;
    int Select(agora::rtc::IAudioDeviceManager* manager, const char* id) override;
};
