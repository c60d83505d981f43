/*
 * Lists cameras, microphones and speakers through GStreamer and turns a chosen id into an element
 * for a pipeline. Ids come from ListDevices and go back into CreateDeviceElement, which probes
 * again and compares them, so no device handle is kept between calls. A built-in test device heads
 * each list and also takes the place of a device that can't be found or opened. DeviceCollection
 * hands out its stored entries through caller-supplied character buffers.
 */
#include "Devices.h"

#include <cstdio>
#include <cstring>

namespace agora::rtc::engine {

const char* const kTestCameraId = "test:camera";
const char* const kTestMicrophoneId = "test:microphone";
const char* const kTestSpeakerId = "test:speaker";

namespace {

// These are the class names GStreamer's device monitor filters by.
const char* ClassOf(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Camera:
            return "Video/Source";
        case DeviceKind::Microphone:
            return "Audio/Source";
        case DeviceKind::Speaker:
            return "Audio/Sink";
    }
    return "";
}

// Returns a copy, since the string belongs to the structure and StableId frees that before using
// the text.
std::string Property(GstStructure* props, const char* key) {
    const char* v = props ? gst_structure_get_string(props, key) : nullptr;
    return v ? v : "";
}

// The id of a device: what names it in the system (a device node, a sound server's name),
// so it survives a restart; the display name only when nothing better is known.
std::string StableId(GstDevice* device) {
    GstStructure* props = gst_device_get_properties(device);
    std::string id;
    // Tried in this order, and the first one with a value wins; changing the order would change
    // the ids of known devices.
    const char* keys[] = {"api.v4l2.path", "device.path", "node.name",
                          "device.name",   "udev.id",     "alsa.id"};
    for (const char* k : keys) {
        id = Property(props, k);
        if (!id.empty()) break;
    }
    std::string api = Property(props, "device.api");
    if (props) gst_structure_free(props);
    if (id.empty()) {
        gchar* name = gst_device_get_display_name(device);
        id = name ? name : "";
        g_free(name);
    }
    // The prefix keeps equal names from different systems apart: api "v4l2" with path
    // "/dev/video0" gives "v4l2:/dev/video0", and without an api the prefix is "dev".
    return (api.empty() ? std::string("dev") : api) + ":" + id;
}

// Copying this struct adds no reference, so each device must be released once, through Free.
struct FoundDevice {
    DeviceEntry entry;
    GstDevice* device;  // owned
};

// The monitor is never started, so asking it for devices makes a single probe. The caller owns the
// references in the result and must pass it to Free.
std::vector<FoundDevice> Probe(DeviceKind kind) {
    std::vector<FoundDevice> found;
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, ClassOf(kind), nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    for (GList* l = devices; l; l = l->next) {
        GstDevice* device = GST_DEVICE(l->data);
        gchar* name = gst_device_get_display_name(device);
        found.push_back({{StableId(device), name ? name : ""}, device});
        g_free(name);
    }
    g_list_free(devices);  // the references went into found
    gst_object_unref(monitor);
    return found;
}

void Free(std::vector<FoundDevice>& found) {
    for (auto& f : found) gst_object_unref(f.device);
    found.clear();
}

DeviceEntry TestDevice(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Camera:
            return {kTestCameraId, "Test camera"};
        case DeviceKind::Microphone:
            return {kTestMicrophoneId, "Test microphone"};
        case DeviceKind::Speaker:
            return {kTestSpeakerId, "Test speaker"};
    }
    return {};
}

// The sources are live, so they produce at clock speed as real devices do. The sink keeps to the
// clock through sync, and with async off it does not hold up a state change while waiting for a
// first buffer.
GstElement* TestElement(DeviceKind kind) {
    GstElement* e = nullptr;
    switch (kind) {
        case DeviceKind::Camera:
            e = gst_element_factory_make("videotestsrc", nullptr);
            g_object_set(e, "is-live", TRUE, nullptr);
            gst_util_set_object_arg(G_OBJECT(e), "pattern", "smpte");
            break;
        case DeviceKind::Microphone:
            e = gst_element_factory_make("audiotestsrc", nullptr);
            g_object_set(e, "is-live", TRUE, "freq", 440.0, "volume", 0.4, nullptr);
            break;
        case DeviceKind::Speaker:
            e = gst_element_factory_make("fakesink", nullptr);
            g_object_set(e, "sync", TRUE, "async", FALSE, nullptr);
            break;
    }
    return e;
}

}  // namespace

std::vector<DeviceEntry> ListDevices(DeviceKind kind) {
    // The test device comes first, so the list is never empty.
    std::vector<DeviceEntry> list{TestDevice(kind)};
    auto found = Probe(kind);
    for (const auto& f : found) list.push_back(f.entry);
    Free(found);
    return list;
}

bool HasDevice(DeviceKind kind, const std::string& id) {
    for (const auto& d : ListDevices(kind))
        if (d.id == id) return true;
    return false;
}

// An empty id or the test id gives the test element without counting as a fallback. fellBack
// becomes true only when another id was asked for and no element could be made for it.
GstElement* CreateDeviceElement(DeviceKind kind, const std::string& id, bool* fellBack) {
    *fellBack = false;
    if (id.empty() || id == TestDevice(kind).id) return TestElement(kind);
    GstElement* element = nullptr;
    auto found = Probe(kind);
    for (const auto& f : found)
        if (f.entry.id == id) element = gst_device_create_element(f.device, nullptr);
    // Comes after the element is created, because that call needs the device reference.
    Free(found);
    if (!element) {
        *fellBack = true;
        element = TestElement(kind);
    }
    return element;
}

int DeviceCollection::getDevice(int index, char deviceName[MAX_DEVICE_ID_LENGTH],
                                char deviceId[MAX_DEVICE_ID_LENGTH]) {
    // The count is checked before the index is used, and both buffers must be given.
    if (index < 0 || index >= getCount() || !deviceName || !deviceId) return ERR_INVALID_ARGUMENT;
    const auto& d = devices_[static_cast<size_t>(index)];
    // Longer text is cut to MAX_DEVICE_ID_LENGTH - 1 characters and still ends with a zero, so a
    // cut id would no longer match in CreateDeviceElement.
    std::snprintf(deviceName, MAX_DEVICE_ID_LENGTH, "%s", d.name.c_str());
    std::snprintf(deviceId, MAX_DEVICE_ID_LENGTH, "%s", d.id.c_str());
    return 0;
}

}  // namespace agora::rtc::engine
