/*
 * Fills a random GUID from the kernel's generator; out is written only once all 16 bytes are
 * there.
 */
#include "ketu/os/guid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace ketu::os {

bool CreateGuid(Guid& out) {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            // A signal may interrupt the call; got keeps its place.
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    // Only the high four bits change: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // Shifts put the first byte highest whatever the host's byte order.
    out.data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                (std::uint32_t{bytes[2]} << 8) | bytes[3];
    out.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    out.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(out.data4, bytes + 8, 8);
    return true;
}

}  // namespace ketu::os
