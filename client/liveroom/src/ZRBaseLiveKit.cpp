/*
 * Supplies what live kits have in common: a base class whose operations do nothing and answer -1,
 * false or an empty result, so that a concrete kit overrides just what it supports, and two
 * helpers that print their arguments into a JSON text and set it on the engine. The event pointer
 * type is registered with Qt at start-up, before a kit can queue an event.
 */
#include "liveroom/ZRBaseLiveKit.h"

#include <cstdarg>
#include <cstdio>

#include "rtc/IRtcEngine.h"

namespace {

// Stands in for an engine code when a helper is given a null interface.
const int kNoParameterInterface = -7;
// Room for 511 characters and the closing zero.
const size_t kParameterTextSize = 512;

// A longer text is cut and still sent.
void FormatParameter(char (&text)[kParameterTextSize], const char* format, va_list args) {
    std::vsnprintf(text, kParameterTextSize, format, args);
}

// A queued signal can carry only types Qt knows, and it may look them up by name, so the text must
// match the type as the signal spells it.
struct RegisterEventType {
    RegisterEventType() { qRegisterMetaType<ZRLiveKitEvent*>("ZRLiveKitEvent*"); }
} g_registerEventType;

}  // namespace

// The kit has no QObject parent, so whoever creates it must also delete it.
ZRBaseLiveKit::ZRBaseLiveKit(uint32_t uid, const std::string& channelName)
    : QObject(nullptr), m_uid(uid), m_channelName(channelName) {}

ZRBaseLiveKit::~ZRBaseLiveKit() = default;

void ZRBaseLiveKit::Init(const std::string&, const std::string&) {}
std::string ZRBaseLiveKit::GetSdkVersion() {
    return std::string();
}
int ZRBaseLiveKit::StartPreview(uintptr_t, int) {
    return -1;
}
int ZRBaseLiveKit::JoinChannel(uint32_t) {
    return -1;
}
int ZRBaseLiveKit::LeaveChannel() {
    return -1;
}
int ZRBaseLiveKit::SetupRemoteVideo(uintptr_t, uint32_t) {
    return -1;
}
int ZRBaseLiveKit::EnableAudio(bool) {
    return -1;
}
int ZRBaseLiveKit::EnableVideo(bool) {
    return -1;
}
int ZRBaseLiveKit::MuteLocalStream(int, bool) {
    return -1;
}
int ZRBaseLiveKit::MuteRemoteStream(uint32_t, int, bool) {
    return -1;
}
void ZRBaseLiveKit::StartAudioPlayout(const std::string&, bool, int) {}
void ZRBaseLiveKit::PauseAudioPlayout() {}
void ZRBaseLiveKit::ResumeAudioPlayout() {}
void ZRBaseLiveKit::StopAudioPlayout() {}
void ZRBaseLiveKit::PlayEffect(int, const std::string&, int, bool) {}
void ZRBaseLiveKit::StopEffect(int) {}
void ZRBaseLiveKit::StopAllEffects() {}
void ZRBaseLiveKit::Reserved(int32_t) {}
void ZRBaseLiveKit::SetRemoteVideoStreamType(bool, uint32_t) {}
std::vector<ZRDeviceInfo> ZRBaseLiveKit::GetDeviceList(int) {
    return {};
}
bool ZRBaseLiveKit::SetDevice(const ZRDeviceInfo&) {
    return false;
}
int ZRBaseLiveKit::Destroy() {
    return -1;
}

// Sets one key to a JSON object: the format "{\"uid\":%u}" with 42 sends {"uid":42} under that
// key. As with printf, the arguments must match the format in type and order.
int SetParameterObject(agora::rtc::IRtcEngineParameter* parameter, const char* key,
                       const char* format, ...) {
    char text[kParameterTextSize];
    va_list args;
    va_start(args, format);
    FormatParameter(text, format, args);
    va_end(args);
    return parameter ? parameter->setObject(key, text) : kNoParameterInterface;
}

// Here the text names the keys itself, so one call can set several at once.
int SetParameters(agora::rtc::IRtcEngineParameter* parameter, const char* format, ...) {
    char text[kParameterTextSize];
    va_list args;
    va_start(args, format);
    FormatParameter(text, format, args);
    va_end(args);
    return parameter ? parameter->setParameters(text) : kNoParameterInterface;
}
