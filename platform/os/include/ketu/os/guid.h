// Random GUIDs.
#pragma once

#include <cstdint>

#include "ketu/os/export.h"

namespace ketu::os {

struct Guid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// 16 random bytes from getrandom with the version-4 and variant bits set; false when the
// kernel gives no randomness.
KETU_OS_API bool CreateGuid(Guid& out);

}  // namespace ketu::os
