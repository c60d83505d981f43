// The messages between the exception handler and the crash generation server on the pipe.
// Every message is a 12-byte header (magic, version, type, payload size; little-endian)
// followed by its payload. The server parses client bytes as untrusted input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ketu/crashkit/ClientInfo.h"

namespace ketu::crashkit::protocol {

constexpr std::uint32_t kMagic = 0x5152434bu;  // "KCRQ"
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxPayload = 64 * 1024;

enum class MessageType : std::uint16_t {
    Register = 1,       // client -> server: pid, custom information
    DumpRequest = 2,    // client -> server: the crash
    UploadRequest = 3,  // client -> server: crash id
    RegisterAck = 101,  // server -> client
    DumpAck = 102,      // server -> client: result and dump id
};

struct RegisterMessage {
    std::uint32_t pid = 0;  // checked against the connection's credentials
    std::vector<CustomInfoEntry> customInfo;
};

struct DumpRequestMessage {
    std::uint32_t threadId = 0;  // the crashing thread
    std::int32_t signal = 0;
    std::int32_t signalCode = 0;       // si_code
    std::uint64_t faultAddress = 0;    // si_addr
    std::uint64_t contextAddress = 0;  // ucontext_t* in the client
};
constexpr std::size_t kDumpRequestPayload = 32;

struct UploadRequestMessage {
    std::uint32_t crashId = 0;
};

constexpr std::size_t kDumpIdSize = 64;  // bytes of the id field in a dump ack
struct DumpAckMessage {
    bool succeeded = false;
    std::string dumpId;  // file name without ".dmp"
};
constexpr std::size_t kDumpAckPayload = 4 + kDumpIdSize;

struct Message {
    MessageType type = MessageType::Register;
    RegisterMessage registration;
    DumpRequestMessage dump;
    UploadRequestMessage upload;
    DumpAckMessage dumpAck;
};

enum class ParseStatus {
    NeedMore,  // the bytes so far are the start of a valid message
    Ok,        // one message parsed; consumed says how many bytes it took
    Invalid,   // not a message of this protocol: the connection should be dropped
};

// Parses the first message in data. Never reads past size; never trusts a length field.
ParseStatus ParseMessage(const std::uint8_t* data, std::size_t size, Message& out,
                         std::size_t& consumed);

// Encoders (not for the signal handler: they allocate).
std::vector<std::uint8_t> EncodeRegister(const RegisterMessage& message);
std::vector<std::uint8_t> EncodeDumpRequest(const DumpRequestMessage& message);
std::vector<std::uint8_t> EncodeUploadRequest(const UploadRequestMessage& message);
std::vector<std::uint8_t> EncodeRegisterAck();
std::vector<std::uint8_t> EncodeDumpAck(const DumpAckMessage& message);

// Writes a dump request into a caller's buffer without allocating (for the signal handler).
// The buffer must hold kHeaderSize + kDumpRequestPayload bytes; returns the size written.
std::size_t EncodeDumpRequestInto(const DumpRequestMessage& message, std::uint8_t* buffer);

}  // namespace ketu::crashkit::protocol
