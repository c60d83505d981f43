// Cameras, microphones and speakers: the machine's devices from GStreamer's device monitor plus
// the test devices that exist everywhere, with ids that stay the same across runs.
#pragma once

#include <gst/gst.h>

#include <string>
#include <vector>

#include "rtc/IRtcEngine.h"

namespace agora::rtc::engine {

enum class DeviceKind { Camera, Microphone, Speaker };

struct DeviceEntry {
    std::string id;
    std::string name;
};

extern const char* const kTestCameraId;
extern const char* const kTestMicrophoneId;
extern const char* const kTestSpeakerId;

std::vector<DeviceEntry> ListDevices(DeviceKind kind);
bool HasDevice(DeviceKind kind, const std::string& id);
// The element that captures from or plays to the device: a test source or sink for the test
// devices and for an id no longer present (then *fellBack is set).
GstElement* CreateDeviceElement(DeviceKind kind, const std::string& id, bool* fellBack);

class DeviceCollection : public IDeviceCollection {
public:
    explicit DeviceCollection(std::vector<DeviceEntry> devices) : devices_(std::move(devices)) {}
    int getCount() override { return static_cast<int>(devices_.size()); }
    int getDevice(int index, char deviceName[MAX_DEVICE_ID_LENGTH],
                  char deviceId[MAX_DEVICE_ID_LENGTH]) override;
    void release() override { delete this; }

private:
    std::vector<DeviceEntry> devices_;
};

}  // namespace agora::rtc::engine
