/*
 * Turns messages into a byte stream and back. An encoder lays out a payload and puts a 12-byte
 * prefix of magic, version, type and payload length before it, with every number little-endian
 * whatever the host's byte order. ParseMessage goes the other way on a buffer that may hold part
 * of a message, one message or more, and checks each length before reading behind it. Nothing is
 * kept between calls, so the caller holds the buffer and drops the consumed bytes. Encoder and
 * parser must agree on each offset, so change both together.
 */
#include "ketu/crashkit/Protocol.h"

#include <algorithm>
#include <cstring>

namespace ketu::crashkit::protocol {

namespace {

// Low byte first: 0x1234 is stored as 34 12. The caller guarantees the room.
void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void Put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Starts at the highest byte and shifts it up as lower ones join: 01 02 00 00 gives 0, 0, 2, then
// 0x201 (513).
std::uint32_t Get32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
std::uint64_t Get64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The length field counts the payload alone, without the header; ParseMessage relies on that when
// it computes consumed.
std::vector<std::uint8_t> WithHeader(MessageType type, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> out(kHeaderSize + payload.size());
    Put32(out.data(), kMagic);
    Put16(out.data() + 4, kVersion);
    Put16(out.data() + 6, static_cast<std::uint16_t>(type));
    Put32(out.data() + 8, static_cast<std::uint32_t>(payload.size()));
    if (!payload.empty()) std::memcpy(out.data() + kHeaderSize, payload.data(), payload.size());
    return out;
}

// The length prefix has 16 bits, so text must stay below 65536 bytes; EncodeRegister cuts its
// texts before they get here.
void AppendText(std::vector<std::uint8_t>& out, const std::string& text) {
    std::uint8_t length[2];
    Put16(length, static_cast<std::uint16_t>(text.size()));
    out.insert(out.end(), length, length + 2);
    out.insert(out.end(), text.begin(), text.end());
}

// A new message type needs a case here as well as in ParseMessage, otherwise its messages are
// refused as Invalid before their payload is looked at.
bool KnownType(std::uint16_t type) {
    switch (static_cast<MessageType>(type)) {
        case MessageType::Register:
        case MessageType::DumpRequest:
        case MessageType::UploadRequest:
        case MessageType::RegisterAck:
        case MessageType::DumpAck:
            return true;
    }
    return false;
}

// Reads one length-prefixed text of at most maxBytes - 1 bytes.
bool ReadText(const std::uint8_t* data, std::size_t size, std::size_t& pos, std::size_t maxBytes,
              std::string& out) {
    // Callers keep pos <= size, so the unsigned subtraction can't wrap; comparing pos + length
    // with size instead could overflow.
    if (size - pos < 2) return false;
    const std::size_t length = Get16(data + pos);
    pos += 2;
    if (length >= maxBytes || size - pos < length) return false;
    out.assign(reinterpret_cast<const char*>(data + pos), length);
    pos += length;
    return true;
}

// Layout: pid, entry count, then a name and a value per entry. One entry "a" = "bc" takes 8 + 3 +
// 4 = 15 bytes. On false, out may already hold some of the entries.
bool ParseRegister(const std::uint8_t* p, std::size_t size, RegisterMessage& out) {
    if (size < 8) return false;
    out.pid = Get32(p);
    const std::uint32_t count = Get32(p + 4);
    // Bounds the loop and the vector before a count from the wire is used.
    if (count > CustomInfoEntry::kMaxEntries) return false;
    out.customInfo.clear();
    std::size_t pos = 8;
    for (std::uint32_t i = 0; i < count; ++i) {
        CustomInfoEntry entry;
        if (!ReadText(p, size, pos, CustomInfoEntry::kNameMaxLength, entry.name)) return false;
        if (!ReadText(p, size, pos, CustomInfoEntry::kValueMaxLength, entry.value)) return false;
        out.customInfo.push_back(std::move(entry));
    }
    // Bytes left over after the last entry make the message invalid, so count and payload length
    // must agree exactly.
    return pos == size;
}

}  // namespace

// Invalid means that more bytes can't help, NeedMore that the caller should retry with a longer
// buffer. consumed stays 0 for both. out is untouched on NeedMore, but may be partly filled when a
// payload turns out Invalid.
ParseStatus ParseMessage(const std::uint8_t* data, std::size_t size, Message& out,
                         std::size_t& consumed) {
    consumed = 0;
    // Check what is there so far, so garbage is refused before a whole header arrives.
    static const std::uint8_t kMagicBytes[4] = {0x4b, 0x43, 0x52, 0x51};
    for (std::size_t i = 0; i < size && i < 4; ++i)
        if (data[i] != kMagicBytes[i]) return ParseStatus::Invalid;
    if (size < kHeaderSize) return ParseStatus::NeedMore;
    if (Get16(data + 4) != kVersion) return ParseStatus::Invalid;
    const std::uint16_t type = Get16(data + 6);
    if (!KnownType(type)) return ParseStatus::Invalid;
    const std::uint32_t payloadSize = Get32(data + 8);
    // Checked before waiting for the payload, so an oversized length is refused at once instead of
    // making the caller buffer towards it.
    if (payloadSize > kMaxPayload) return ParseStatus::Invalid;
    // The header check above ensures size >= kHeaderSize, so this difference can't wrap.
    if (size - kHeaderSize < payloadSize) return ParseStatus::NeedMore;

    const std::uint8_t* p = data + kHeaderSize;
    out = Message();
    out.type = static_cast<MessageType>(type);
    switch (out.type) {
        case MessageType::Register:
            if (!ParseRegister(p, payloadSize, out.registration)) return ParseStatus::Invalid;
            break;
        case MessageType::DumpRequest:
            if (payloadSize != kDumpRequestPayload) return ParseStatus::Invalid;
            out.dump.threadId = Get32(p);
            out.dump.signal = static_cast<std::int32_t>(Get32(p + 4));
            out.dump.signalCode = static_cast<std::int32_t>(Get32(p + 8));
            // Bytes 12 to 15 are skipped: the encoder writes zeros there, which puts the 64-bit
            // addresses at offsets 16 and 24.
            out.dump.faultAddress = Get64(p + 16);
            out.dump.contextAddress = Get64(p + 24);
            break;
        case MessageType::UploadRequest:
            if (payloadSize != 4) return ParseStatus::Invalid;
            out.upload.crashId = Get32(p);
            break;
        case MessageType::RegisterAck:
            if (payloadSize != 0) return ParseStatus::Invalid;
            break;
        case MessageType::DumpAck: {
            if (payloadSize != kDumpAckPayload) return ParseStatus::Invalid;
            const std::uint32_t result = Get32(p);
            if (result > 1) return ParseStatus::Invalid;
            out.dumpAck.succeeded = result == 1;
            const char* id = reinterpret_cast<const char*>(p + 4);
            // The id ends at its first NUL, or after kDumpIdSize - 1 bytes when none comes, so the
            // read stays inside the payload.
            out.dumpAck.dumpId.assign(id, strnlen(id, kDumpIdSize - 1));
            break;
        }
    }
    // Bytes beyond this belong to the next message and are left for the caller's next call.
    consumed = kHeaderSize + payloadSize;
    return ParseStatus::Ok;
}

std::vector<std::uint8_t> EncodeRegister(const RegisterMessage& message) {
    std::vector<std::uint8_t> payload(8);
    Put32(payload.data(), message.pid);
    // Entries past the limit are dropped, because ParseRegister refuses the whole message when the
    // count is higher.
    const std::size_t count = std::min(message.customInfo.size(), CustomInfoEntry::kMaxEntries);
    Put32(payload.data() + 4, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const CustomInfoEntry& entry = message.customInfo[i];
        // ReadText accepts at most maxBytes - 1 bytes, hence the same limit here.
        AppendText(payload, CutUtf8(entry.name, CustomInfoEntry::kNameMaxLength - 1));
        AppendText(payload, CutUtf8(entry.value, CustomInfoEntry::kValueMaxLength - 1));
    }
    return WithHeader(MessageType::Register, payload);
}

// Allocates nothing: the caller's buffer must hold kHeaderSize + kDumpRequestPayload bytes, and
// the return value is that size.
std::size_t EncodeDumpRequestInto(const DumpRequestMessage& message, std::uint8_t* buffer) {
    Put32(buffer, kMagic);
    Put16(buffer + 4, kVersion);
    Put16(buffer + 6, static_cast<std::uint16_t>(MessageType::DumpRequest));
    Put32(buffer + 8, static_cast<std::uint32_t>(kDumpRequestPayload));
    std::uint8_t* p = buffer + kHeaderSize;
    Put32(p, message.threadId);
    Put32(p + 4, static_cast<std::uint32_t>(message.signal));
    Put32(p + 8, static_cast<std::uint32_t>(message.signalCode));
    Put32(p + 12, 0);
    Put64(p + 16, message.faultAddress);
    Put64(p + 24, message.contextAddress);
    return kHeaderSize + kDumpRequestPayload;
}

std::vector<std::uint8_t> EncodeDumpRequest(const DumpRequestMessage& message) {
    std::vector<std::uint8_t> out(kHeaderSize + kDumpRequestPayload);
    EncodeDumpRequestInto(message, out.data());
    return out;
}

std::vector<std::uint8_t> EncodeUploadRequest(const UploadRequestMessage& message) {
    std::vector<std::uint8_t> payload(4);
    Put32(payload.data(), message.crashId);
    return WithHeader(MessageType::UploadRequest, payload);
}

std::vector<std::uint8_t> EncodeRegisterAck() {
    return WithHeader(MessageType::RegisterAck, {});
}

std::vector<std::uint8_t> EncodeDumpAck(const DumpAckMessage& message) {
    std::vector<std::uint8_t> payload(kDumpAckPayload, 0);
    Put32(payload.data(), message.succeeded ? 1 : 0);
    // A longer id is cut. The payload starts zero-filled, so the bytes after the copied id read as
    // its terminator.
    const std::size_t n = std::min(message.dumpId.size(), kDumpIdSize - 1);
    std::memcpy(payload.data() + 4, message.dumpId.data(), n);
    return WithHeader(MessageType::DumpAck, payload);
}

}  // namespace ketu::crashkit::protocol
