// Millisecond tick count.
#pragma once

#include <cstdint>

namespace ketu::os {

// CLOCK_MONOTONIC in milliseconds, truncated to 32 bits: it wraps after 49.7 days.
std::uint32_t GetTickCount();

}  // namespace ketu::os
