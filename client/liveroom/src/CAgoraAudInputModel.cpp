/*
 * Directs device listing and selection to the recording side of Agora's audio device manager.
 */
#include "liveroom/CAgoraAudInputModel.h"

using namespace agora::rtc;

IDeviceCollection* CAgoraAudInputModel::Enumerate(IAudioDeviceManager* manager) {
    return manager->enumerateRecordingDevices();
}

int CAgoraAudInputModel::Select(IAudioDeviceManager* manager, const char* id) {
    return manager->setRecordingDevice(id);
}
