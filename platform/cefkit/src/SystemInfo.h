// Answers that need no browser: settings and facts about the machine.
#pragma once

#include <string>

namespace cefkit {

// The graphics vendor in lower case ("ati", "nvidia", "intel", ...) from the kernel's DRM
// devices, the boot display device first; "" when there is none or it is not known.
// $CEFKIT_DRM_ROOT replaces /sys/class/drm (for tests).
std::string GraphicsVendor();

// Copies text into a buffer of size bytes, cut at a UTF-8 character boundary; returns the
// length written (without the terminator).
int CopyText(const std::string& text, char* buffer, int size);

}  // namespace cefkit
