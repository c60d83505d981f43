// The interfaces an engine hands out through queryInterface, and the record of every
// parameter call of the process.
#pragma once

#include "rtc/IRtcEngine.h"

namespace agora::rtc::engine {

class Engine;

IRtcEngineParameter* NewParameterInterface(Engine* engine);
IAudioDeviceManager* NewAudioDeviceManager(Engine* engine);
IVideoDeviceManager* NewVideoDeviceManager(Engine* engine);

}  // namespace agora::rtc::engine
