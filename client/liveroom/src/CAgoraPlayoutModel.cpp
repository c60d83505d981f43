/*
 * Supplies the playback side of the audio device model, listing and selecting output devices
 * through the manager.
 */
#include "liveroom/CAgoraPlayoutModel.h"

using namespace agora::rtc;

IDeviceCollection* CAgoraPlayoutModel::Enumerate(IAudioDeviceManager* manager) {
    return manager->enumeratePlaybackDevices();
}

int CAgoraPlayoutModel::Select(IAudioDeviceManager* manager, const char* id) {
    return manager->setPlaybackDevice(id);
}
