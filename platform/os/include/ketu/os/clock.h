// Millisecond tick count.
#pragma once

#include <cstdint>

#include "ketu/os/export.h"

namespace ketu::os {

// CLOCK_MONOTONIC in milliseconds, truncated to 32 bits: it wraps after 49.7 days.
KETU_OS_API std::uint32_t GetTickCount();

}  // namespace ketu::os
