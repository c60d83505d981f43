// One cached audio file, as the cache and its table keep it.
#pragma once

#include <string>

#include "PwCommon/PwCommonExport.h"

namespace ZRPW {

class PWCOMMON_EXPORT PWAudioFileInfo {
public:
    PWAudioFileInfo();
    PWAudioFileInfo(const PWAudioFileInfo& other);
    PWAudioFileInfo& operator=(const PWAudioFileInfo& other);
    ~PWAudioFileInfo();

    std::string filename;    // key of the cached file
    std::string url;         // where it was downloaded from
    std::string filepath;    // full local path
    std::string createtime;  // milliseconds since 1970 as decimal text
};

}  // namespace ZRPW
