// The version note that the build embeds in each of our binaries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ketu/os/export.h"

namespace ketu::os {

using FileVersion = std::array<std::uint16_t, 4>;  // major, minor, build, revision

// Reads the version note of an ELF file; nothing when the file can't be read, is not ELF or
// carries no note.
KETU_OS_API std::optional<FileVersion> ReadVersionNote(const std::string& path);

}  // namespace ketu::os
