// The crash server's reading of what a client sends on the pipe: messages parsed one after
// another from a stream, as the server does with its per-client buffer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ketu/crashkit/Protocol.h"

namespace p = ketu::crashkit::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t offset = 0;
    while (offset < size) {
        p::Message message;
        std::size_t consumed = 0;
        const p::ParseStatus status =
            p::ParseMessage(data + offset, size - offset, message, consumed);
        if (status != p::ParseStatus::Ok) {
            if (consumed != 0) std::abort();
            break;
        }
        if (consumed < p::kHeaderSize || consumed > size - offset) std::abort();
        // What parses exactly re-encodes to the same bytes.
        std::vector<std::uint8_t> again;
        if (message.type == p::MessageType::Register)
            again = p::EncodeRegister(message.registration);
        if (message.type == p::MessageType::UploadRequest)
            again = p::EncodeUploadRequest(message.upload);
        if (!again.empty() &&
            (again.size() != consumed || !std::equal(again.begin(), again.end(), data + offset)))
            std::abort();
        offset += consumed;
    }
    return 0;
}
