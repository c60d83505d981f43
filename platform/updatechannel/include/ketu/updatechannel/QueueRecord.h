// The one record of the two update queues between a client application and KetuUpdate.
//
// Both directions carry the same 1044-byte record. Its bytes are little-endian with no padding:
//
//   offset  size  field
//        0     4  receiver       u32  process id of the process the record is for
//        4     4  sender         u32  process id of the process that sent it
//        8     4  type           i32  message type (MessageType)
//       12     4  payload kind   i32  8 = text, 0 = none
//       16     4  payload length i32  bytes of text including its NUL, at most 1023; 0 without text
//       20  1024  payload             NUL-terminated text
//
// The in-memory struct has exactly that layout on a little-endian host, but peers should go
// through EncodeRecord/DecodeRecord, which spell the byte order out and check the sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace ketu::updatechannel {

inline constexpr std::size_t kRecordSize = 1044;
inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kPayloadCapacity = 1024;
// Longest payload length a record carries; a longer text is cut to this many bytes.
inline constexpr std::int32_t kMaxPayloadLength = 1023;

// Payload kinds.
inline constexpr std::int32_t kPayloadNone = 0;
inline constexpr std::int32_t kPayloadText = 8;

// Message types. c = client, u = updater.
namespace msg {
inline constexpr std::int32_t kTest = 1;          // c->u, u->c: "this is fake response index: N"
inline constexpr std::int32_t kCheckUpdate = 2;   // c->u, text: release-note URL
inline constexpr std::int32_t kDownload = 3;      // c->u, no payload
inline constexpr std::int32_t kStopDownload = 4;  // c->u, no payload
inline constexpr std::int32_t kLimitSpeed = 5;    // c->u, text: decimal speed limit
inline constexpr std::int32_t kInstall = 6;       // c->u, text: install folder of the client
inline constexpr std::int32_t kProgress = 7;      // u->c, text: progress JSON
inline constexpr std::int32_t kResult = 8;        // u->c, text: result JSON
inline constexpr std::int32_t kReleaseNote = 9;   // u->c, text: release-note body
inline constexpr std::int32_t kHeartBeat = 12;    // both, no payload
inline constexpr std::int32_t kExit = 14;         // c->u: client exits; u->c: please exit
inline constexpr std::int32_t kRegister = 15;     // u->c: updater ready, no payload
inline constexpr std::int32_t kUnregister = 16;   // u->c: updater stops serving, no payload
}  // namespace msg

struct QueueRecord {
    std::uint32_t receiver;
    std::uint32_t sender;
    std::int32_t type;
    std::int32_t payload_kind;
    std::int32_t payload_length;
    char payload[kPayloadCapacity];

    // Sets the five header words to 0. Payload bytes beyond the length carry no meaning.
    void Clear() {
        receiver = 0;
        sender = 0;
        type = 0;
        payload_kind = 0;
        payload_length = 0;
    }

    // Stores a text. A missing text sets the length to 0 and returns -1 (kind untouched).
    // Otherwise length = strlen + 1 capped at 1023, that many bytes are copied, a NUL follows
    // them, the kind becomes 8 and the length is returned. Up to 1022 characters travel whole;
    // a longer text arrives as its first 1023 bytes followed by a NUL.
    int SetString(const char* text) {
        if (text == nullptr) {
            payload_length = 0;
            return -1;
        }
        std::size_t length = std::strlen(text) + 1;
        if (length > static_cast<std::size_t>(kMaxPayloadLength)) {
            length = kMaxPayloadLength;
        }
        std::memcpy(payload, text, length);
        payload[length] = '\0';
        payload_kind = kPayloadText;
        payload_length = static_cast<std::int32_t>(length);
        return payload_length;
    }
    int SetString(const std::string& text) { return SetString(text.c_str()); }

    bool HasText() const { return payload_kind == kPayloadText && payload_length > 0; }

    // The text of the payload, read safely whatever the peer wrote: at most the stated length
    // (never beyond the payload) and up to the first NUL. Empty when the length is 0 or less.
    // The kind is not tested here: some receivers take the text whatever the kind says.
    std::string Text() const {
        if (payload_length <= 0) {
            return std::string();
        }
        std::size_t limit = static_cast<std::size_t>(payload_length);
        if (limit > kPayloadCapacity) {
            limit = kPayloadCapacity;
        }
        const void* nul = std::memchr(payload, '\0', limit);
        const std::size_t size =
            nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - payload)
                           : limit;
        return std::string(payload, size);
    }
};

static_assert(sizeof(QueueRecord) == kRecordSize, "the update record is 1044 bytes");
static_assert(std::is_standard_layout_v<QueueRecord>, "the update record crosses processes");
static_assert(std::is_trivially_copyable_v<QueueRecord>, "the update record is copied as bytes");
static_assert(offsetof(QueueRecord, payload) == kHeaderSize, "payload follows the header");

// A cleared record (header words 0, payload zeroed) with the given header fields.
inline QueueRecord MakeRecord(std::uint32_t receiver, std::uint32_t sender, std::int32_t type) {
    QueueRecord record;
    std::memset(&record, 0, sizeof(record));
    record.receiver = receiver;
    record.sender = sender;
    record.type = type;
    record.payload_kind = kPayloadNone;
    record.payload_length = 0;
    return record;
}

namespace detail {
inline void PutLe32(unsigned char* out, std::uint32_t value) {
    out[0] = static_cast<unsigned char>(value & 0xffu);
    out[1] = static_cast<unsigned char>((value >> 8) & 0xffu);
    out[2] = static_cast<unsigned char>((value >> 16) & 0xffu);
    out[3] = static_cast<unsigned char>((value >> 24) & 0xffu);
}
inline std::uint32_t GetLe32(const unsigned char* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}
}  // namespace detail

// Writes the 1044 wire bytes of a record. False (nothing written) when the buffer is missing or
// smaller than 1044 bytes.
inline bool EncodeRecord(const QueueRecord& record, void* buffer, std::size_t buffer_size) {
    if (buffer == nullptr || buffer_size < kRecordSize) {
        return false;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    detail::PutLe32(out + 0, record.receiver);
    detail::PutLe32(out + 4, record.sender);
    detail::PutLe32(out + 8, static_cast<std::uint32_t>(record.type));
    detail::PutLe32(out + 12, static_cast<std::uint32_t>(record.payload_kind));
    detail::PutLe32(out + 16, static_cast<std::uint32_t>(record.payload_length));
    std::memcpy(out + kHeaderSize, record.payload, kPayloadCapacity);
    return true;
}

// Reads a record from exactly 1044 received bytes. Any other size (a record of 1043 or 1045
// bytes) or a missing buffer is refused and leaves *record untouched.
inline bool DecodeRecord(const void* data, std::size_t size, QueueRecord* record) {
    if (data == nullptr || record == nullptr || size != kRecordSize) {
        return false;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    record->receiver = detail::GetLe32(in + 0);
    record->sender = detail::GetLe32(in + 4);
    record->type = static_cast<std::int32_t>(detail::GetLe32(in + 8));
    record->payload_kind = static_cast<std::int32_t>(detail::GetLe32(in + 12));
    record->payload_length = static_cast<std::int32_t>(detail::GetLe32(in + 16));
    std::memcpy(record->payload, in + kHeaderSize, kPayloadCapacity);
    return true;
}

}  // namespace ketu::updatechannel
