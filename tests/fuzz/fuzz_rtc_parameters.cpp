// What the media engine reads from outside: channel entries written by other processes, and
// the JSON texts of the parameter interface (the classroom passes device names, uids and paths
// from the page through them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ChannelDirectory.h"
#include "rtc/IRtcEngine.h"
#include "rtc/RtcTesting.h"

namespace {

class Quiet : public agora::rtc::IRtcEngineEventHandler {};

agora::rtc::IRtcEngine* Engine() {
    static Quiet handler;
    static agora::rtc::IRtcEngine* engine = [] {
        agora::rtc::IRtcEngine* e = createRtcEngine();
        agora::rtc::RtcEngineContext context;
        context.eventHandler = &handler;
        e->initialize(context);
        return e;
    }();
    return engine;
}

const char* const kKeys[] = {"rtc.audio.mute_peer",         "rtc.video.mute_peer",
                             "che.audio.volume_indication", "che.video.setstream",
                             "che.audio.game_play_effect",  "che.audio.mixing.file.position"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    if (data[0] % 3 == 0) {
        const auto entry = agora::rtc::engine::ParseEntry(text);
        if (entry) {
            // An entry read back is the entry written.
            const auto again =
                agora::rtc::engine::ParseEntry(agora::rtc::engine::FormatEntry(*entry));
            if (!again || !(*again == *entry)) std::abort();
        }
        return 0;
    }
    // No files: a path could name a device that never ends.
    if (text.find("filePath") != std::string::npos) return 0;
    void* p = nullptr;
    if (Engine()->queryInterface(agora::rtc::AGORA_IID_RTC_ENGINE_PARAMETER, &p) != 0) std::abort();
    auto* parameters = static_cast<agora::rtc::IRtcEngineParameter*>(p);
    if (data[0] % 3 == 1)
        parameters->setParameters(text.c_str());
    else
        parameters->setObject(kKeys[data[1] % (sizeof kKeys / sizeof kKeys[0])], text.c_str());
    parameters->release();
    agora::rtc::testing::clearParameterCalls();  // the record would grow for ever here
    return 0;
}
