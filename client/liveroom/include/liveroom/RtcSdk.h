// The media engine's two entry points, resolved when the first engine is asked for: the engine
// and the GStreamer libraries it brings are loaded only by a classroom or the device check, not
// at every start of the program.
#pragma once

namespace agora {
namespace rtc {
class IRtcEngine;
}
}  // namespace agora

namespace liveroom {

// A new engine, or nullptr when the engine library cannot be loaded (said once on stderr).
agora::rtc::IRtcEngine* CreateRtcEngine();

// The engine library's version text, or nullptr without the library.
const char* GetRtcSdkVersion(int* build);

}  // namespace liveroom
