// What an engine did, read back by tests and the demo participant: the parameter calls of the
// process in order, and taps on the local and remote pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rtc/IRtcEngine.h"

namespace agora {
namespace rtc {
namespace testing {

// Calls call(parameters) with the engine's parameter interface and releases it after; -1 when
// the engine has none.
template <class Call>
int withParameters(IRtcEngine* engine, Call call) {
    void* p = nullptr;
    if (engine->queryInterface(AGORA_IID_RTC_ENGINE_PARAMETER, &p) != 0 || !p) return -1;
    auto* parameters = static_cast<IRtcEngineParameter*>(p);
    const int r = call(parameters);
    parameters->release();
    return r;
}

// setParameters / setObject through a freshly queried parameter interface.
inline int SetParameters(IRtcEngine* engine, const std::string& text) {
    return withParameters(engine,
                          [&](IRtcEngineParameter* p) { return p->setParameters(text.c_str()); });
}
inline int SetObject(IRtcEngine* engine, const char* key, const std::string& text) {
    return withParameters(engine,
                          [&](IRtcEngineParameter* p) { return p->setObject(key, text.c_str()); });
}

// One call of a parameter interface: method ("setBool", "setInt", "setObject",
// "setParameters", "convertPath"), key (empty for setParameters) and the value as text.
struct ParameterCall {
    std::string method;
    std::string key;
    std::string value;
};

// Every parameter call of this process since the last clear, oldest first.
AGORA_RTC_API std::vector<ParameterCall> parameterCalls();
AGORA_RTC_API void clearParameterCalls();

// The pictures that reached the renderer of one user's video.
struct VideoTap {
    uint64_t frames = 0;
    int width = 0;
    int height = 0;
    uint8_t red = 0, green = 0, blue = 0;  // the pixel asked for, of the latest picture
};

// uid 0 (or the own uid) is the local preview. False when the engine has no such video.
AGORA_RTC_API bool videoTap(IRtcEngine* engine, uid_t uid, int x, int y, VideoTap* tap);

// Latest audio level of a user's stream in dB (-inf..0), uid 0 the own microphone after mute;
// false when the engine has no such stream.
AGORA_RTC_API bool audioLevel(IRtcEngine* engine, uid_t uid, double* decibels);

}  // namespace testing
}  // namespace rtc
}  // namespace agora
