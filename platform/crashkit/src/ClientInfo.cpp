#include "ketu/crashkit/ClientInfo.h"

namespace ketu::crashkit {

std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes;
    // Step back over continuation bytes so no character is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

CustomInfoEntry::CustomInfoEntry(const std::string& entryName, const std::string& entryValue)
    : name(CutUtf8(entryName, kNameMaxLength - 1)),
      value(CutUtf8(entryValue, kValueMaxLength - 1)) {}

}  // namespace ketu::crashkit
