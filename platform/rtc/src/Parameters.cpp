/*
 * Hands out heap-made parameter, audio device and video device objects that forward to one Engine,
 * and keeps a process-wide record of the parameter calls. A parameter call is recorded first, then
 * checked, then passed on to Engine::ApplyParameter as a Json::Value; a device choice goes to
 * Engine::SelectDevice and leaves no record. The record is shared by all engines under one mutex,
 * and the testing functions copy or clear it. The C functions at the end create an engine and
 * report its version.
 */
#include "Parameters.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

#include "Devices.h"
#include "Engine.h"
#include "ParameterText.h"
#include "rtc/RtcTesting.h"

namespace agora::rtc::engine {

namespace {

std::mutex gLogMutex;
// Callers must hold gLogMutex, since the reference is to the shared vector itself.
std::vector<testing::ParameterCall>& Log() {
    static std::vector<testing::ParameterCall> log;
    return log;
}

// Runs before the arguments are checked, so refused calls are in the record too. The lock ends
// here and is not held while the engine applies the value.
void Record(const char* method, const char* key, const std::string& value) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    Log().push_back({method, key ? key : "", value});
}

// The caller owns this object; the pointer from c_str dies with release.
class Text : public IText {
public:
    explicit Text(std::string text) : text_(std::move(text)) {}
    const char* c_str() const override { return text_.c_str(); }
    void release() override { delete this; }

private:
    std::string text_;
};

class Parameters : public IRtcEngineParameter {
public:
    explicit Parameters(Engine* engine) : engine_(engine) {}
    void release() override { delete this; }

    int setBool(const char* key, bool value) override {
        Record("setBool", key, value ? "true" : "false");
        // A null key has to stop here, as building a std::string from null is undefined.
        if (!key) return ERR_INVALID_ARGUMENT;
        return engine_->ApplyParameter(key, Json::Value(value));
    }
    int setInt(const char* key, int value) override {
        Record("setInt", key, std::to_string(value));
        if (!key) return ERR_INVALID_ARGUMENT;
        return engine_->ApplyParameter(key, Json::Value(value));
    }
    int setObject(const char* key, const char* value) override {
        Record("setObject", key, value ? value : "");
        Json::Value parsed;
        // Any single JSON value will do here, while setParameters insists on an object.
        if (!key || !value || !ParseParameterText(value, &parsed)) return ERR_INVALID_ARGUMENT;
        return engine_->ApplyParameter(key, parsed);
    }
    int setParameters(const char* parameters) override {
        Record("setParameters", "", parameters ? parameters : "");
        Json::Value parsed;
        if (!parameters || !ParseParameterText(parameters, &parsed) || !parsed.isObject())
            return ERR_INVALID_ARGUMENT;
        int result = 0;
        // A failing key does not stop the rest, and the last failure is returned: results 0, -2, 0
        // give -2, and 0, -2, -1 give -1.
        for (const auto& key : parsed.getMemberNames()) {
            const int r = engine_->ApplyParameter(key, parsed[key]);
            if (r != 0) result = r;
        }
        return result;
    }
    int convertPath(const char* filePath, IText** value) override {
        Record("convertPath", "", filePath ? filePath : "");
        if (!filePath || !value) return ERR_INVALID_ARGUMENT;
        *value = nullptr;
        char resolved[PATH_MAX];
        struct stat st {};
        // realpath fails on a missing path and resolves links, so stat judges the final target. A
        // directory is refused, and *value then stays null.
        if (!realpath(filePath, resolved) || stat(resolved, &st) != 0 || !S_ISREG(st.st_mode))
            return ERR_INVALID_ARGUMENT;
        *value = new Text(resolved);
        return 0;
    }

private:
    // Not owned: release frees only this object, so the engine must outlive it.
    Engine* engine_;
};

class AudioDevices : public IAudioDeviceManager {
public:
    explicit AudioDevices(Engine* engine) : engine_(engine) {}
    IDeviceCollection* enumeratePlaybackDevices() override {
        return new DeviceCollection(ListDevices(DeviceKind::Speaker));
    }
    IDeviceCollection* enumerateRecordingDevices() override {
        return new DeviceCollection(ListDevices(DeviceKind::Microphone));
    }
    int setPlaybackDevice(const char deviceId[MAX_DEVICE_ID_LENGTH]) override {
        // Null is refused, but an empty id goes through and selects the test device.
        return deviceId ? engine_->SelectDevice(int(DeviceKind::Speaker), deviceId)
                        : ERR_INVALID_ARGUMENT;
    }
    int setRecordingDevice(const char deviceId[MAX_DEVICE_ID_LENGTH]) override {
        return deviceId ? engine_->SelectDevice(int(DeviceKind::Microphone), deviceId)
                        : ERR_INVALID_ARGUMENT;
    }
    void release() override { delete this; }

private:
    Engine* engine_;
};

class VideoDevices : public IVideoDeviceManager {
public:
    explicit VideoDevices(Engine* engine) : engine_(engine) {}
    IDeviceCollection* enumerateVideoDevices() override {
        return new DeviceCollection(ListDevices(DeviceKind::Camera));
    }
    int setDevice(const char deviceId[MAX_DEVICE_ID_LENGTH]) override {
        return deviceId ? engine_->SelectDevice(int(DeviceKind::Camera), deviceId)
                        : ERR_INVALID_ARGUMENT;
    }
    void release() override { delete this; }

private:
    Engine* engine_;
};

}  // namespace

IRtcEngineParameter* NewParameterInterface(Engine* engine) {
    return new Parameters(engine);
}
IAudioDeviceManager* NewAudioDeviceManager(Engine* engine) {
    return new AudioDevices(engine);
}
IVideoDeviceManager* NewVideoDeviceManager(Engine* engine) {
    return new VideoDevices(engine);
}

}  // namespace agora::rtc::engine

namespace agora::rtc::testing {

std::vector<ParameterCall> parameterCalls() {
    // The copy is made before the lock is dropped, so the caller can walk it while other threads
    // record.
    std::lock_guard<std::mutex> lock(engine::gLogMutex);
    return engine::Log();
}

void clearParameterCalls() {
    std::lock_guard<std::mutex> lock(engine::gLogMutex);
    engine::Log().clear();
}

bool videoTap(IRtcEngine* engine, uid_t uid, int x, int y, VideoTap* tap) {
    // The downcast holds only for an engine that really is an engine::Engine, as createRtcEngine
    // makes.
    return engine && tap && static_cast<engine::Engine*>(engine)->Tap(uid, x, y, tap);
}

bool audioLevel(IRtcEngine* engine, uid_t uid, double* decibels) {
    return engine && decibels && static_cast<engine::Engine*>(engine)->Level(uid, decibels);
}

}  // namespace agora::rtc::testing

extern "C" {

agora::rtc::IRtcEngine* createRtcEngine() {
    // The destructor of Engine is private, so callers end it with release, not delete.
    return new agora::rtc::engine::Engine();
}

const char* getRtcSdkVersion(int* build) {
    return agora::rtc::engine::EngineVersion(build);
}
}
