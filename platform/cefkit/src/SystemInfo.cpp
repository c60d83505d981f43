/*
 * Finds the graphics vendor by reading small files below the DRM folder, and copies strings into
 * caller-owned C buffers. GraphicsVendor lists the cards, reads each vendor id and maps it to a
 * name through a fixed table.
 */
#include "SystemInfo.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace cefkit {

namespace {

// A file that cannot be opened reads as an empty line, which callers treat as "not known".
std::string ReadFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

std::string VendorName(const std::string& id) {
    struct Known {
        const char* id;
        const char* name;
    };
    static const Known kKnown[] = {
        {"0x1002", "ati"},        {"0x10de", "nvidia"}, {"0x8086", "intel"},
        {"0x15ad", "vmware"},     {"0x1af4", "virtio"}, {"0x1234", "qemu"},
        {"0x1a03", "aspeed"},     {"0x102b", "matrox"}, {"0x1414", "microsoft"},
        {"0x80ee", "virtualbox"},
    };
    for (const Known& k : kKnown) {
        if (id == k.id) return k.name;
    }
    return std::string();
}

}  // namespace

std::string GraphicsVendor() {
    const char* root = std::getenv("CEFKIT_DRM_ROOT");
    const std::filesystem::path base = root && *root ? root : "/sys/class/drm";
    std::error_code error;
    std::vector<std::filesystem::path> cards;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        // "card0", not the connectors "card0-HDMI-A-1".
        if (name.rfind("card", 0) == 0 && name.find('-') == std::string::npos) {
            cards.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting makes the fallback choice repeatable.
    std::sort(cards.begin(), cards.end());
    std::string fallback;
    for (const auto& card : cards) {
        const std::string vendor = VendorName(ReadFirstLine(card / "device" / "vendor"));
        // A card with an unknown id is skipped before boot_vga is read, so it cannot win even as
        // the boot device.
        if (vendor.empty()) continue;
        if (ReadFirstLine(card / "device" / "boot_vga") == "1") return vendor;
        if (fallback.empty()) fallback = vendor;
    }
    return fallback;
}

int CopyText(const std::string& text, char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // One byte is kept for the terminator. With "aé" (61 C3 A9) and size 3, length starts at 2;
    // text[2] is a continuation byte, so length drops to 1 and only "a" is copied.
    size_t length = std::min(text.size(), static_cast<size_t>(size - 1));
    // Never end inside a UTF-8 sequence.
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace cefkit
