#pragma once

#include <cstdint>

namespace agora::rtc::engine {

// Gives a window the engine draws into a black background, so that the X server clears what a
// closed pop-up leaves over the letterbox to black instead of keeping its pixels: the sink never
// redraws those borders. Toolkits create such windows without a background. Best effort: false
// when there is no display or the window is gone.
bool SetBlackBackground(std::uintptr_t window);

}  // namespace agora::rtc::engine
