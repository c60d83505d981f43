// Messages of the single-instance channel come from any process of the user, in pieces.
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "singleapp/InstanceChannel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the pieces the bytes arrive in.
    const std::size_t piece = 1 + data[0] % 16;
    QByteArray buffer;
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t n = std::min(piece, size - at);
        buffer.append(reinterpret_cast<const char*>(data + at), static_cast<int>(n));
        for (;;) {
            const int before = buffer.size();
            QString message;
            const int r = singleapp::DecodeMessageFrame(buffer, message);
            if (r < 0) return 0;
            if (r == 0) {
                if (buffer.size() != before) std::abort();
                break;
            }
            if (buffer.size() >= before) std::abort();
            // What was taken round-trips.
            QByteArray again = singleapp::EncodeMessageFrame(message);
            QString back;
            if (singleapp::DecodeMessageFrame(again, back) != 1 || back != message ||
                !again.isEmpty())
                std::abort();
        }
    }
    return 0;
}
