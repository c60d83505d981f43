/*
 * Defaults the special members out of line, so copying goes string by string and is compiled here.
 */
#include "PwCommon/AudioFileInfo.h"

namespace ZRPW {

PWAudioFileInfo::PWAudioFileInfo() = default;

PWAudioFileInfo::PWAudioFileInfo(const PWAudioFileInfo& other) = default;

PWAudioFileInfo& PWAudioFileInfo::operator=(const PWAudioFileInfo& other) = default;

PWAudioFileInfo::~PWAudioFileInfo() = default;

}  // namespace ZRPW
