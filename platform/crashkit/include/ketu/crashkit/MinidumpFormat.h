// The minidump file format (Microsoft's published layout) as this kit writes it: constants
// and the byte offsets of the records. All values are little-endian; records are packed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ketu::crashkit::minidump {

constexpr std::uint32_t kSignature = 0x504d444du;  // "MDMP"
constexpr std::uint32_t kVersion = 0xa793u;        // low word of the header's version
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDirectoryEntrySize = 12;

enum StreamType : std::uint32_t {
    kThreadListStream = 3,
    kModuleListStream = 4,
    kMemoryListStream = 5,
    kExceptionStream = 6,
    kSystemInfoStream = 7,
    kMiscInfoStream = 15,
    // Our own stream (user range): the client's custom information, UTF-8 name and value
    // each followed by a NUL byte, entry after entry.
    kCustomInfoStream = 0x4b430001u,
};

constexpr std::uint16_t kProcessorArchitectureAmd64 = 9;
constexpr std::uint32_t kPlatformLinux = 0x8201;  // the value minidump tools use for Linux

constexpr std::size_t kThreadSize = 48;   // MINIDUMP_THREAD
constexpr std::size_t kModuleSize = 108;  // MINIDUMP_MODULE
constexpr std::size_t kMemoryDescriptorSize = 16;
constexpr std::size_t kExceptionStreamSize = 168;  // MINIDUMP_EXCEPTION_STREAM
constexpr std::size_t kSystemInfoSize = 56;        // MINIDUMP_SYSTEM_INFO
constexpr std::size_t kMiscInfoSize = 24;          // MINIDUMP_MISC_INFO
constexpr std::uint32_t kMiscInfoProcessId = 0x1;

// CONTEXT_AMD64
constexpr std::size_t kContextAmd64Size = 0x4d0;
constexpr std::uint32_t kContextAmd64 = 0x00100000u;
constexpr std::uint32_t kContextControl = kContextAmd64 | 0x1;
constexpr std::uint32_t kContextInteger = kContextAmd64 | 0x2;
constexpr std::uint32_t kContextSegments = kContextAmd64 | 0x4;
constexpr std::uint32_t kContextFloatingPoint = kContextAmd64 | 0x8;
constexpr std::uint32_t kContextFull =
    kContextControl | kContextInteger | kContextSegments | kContextFloatingPoint;

namespace context_offset {
constexpr std::size_t kContextFlags = 0x30;
constexpr std::size_t kMxCsr = 0x34;
constexpr std::size_t kSegCs = 0x38;
constexpr std::size_t kSegDs = 0x3a;
constexpr std::size_t kSegEs = 0x3c;
constexpr std::size_t kSegFs = 0x3e;
constexpr std::size_t kSegGs = 0x40;
constexpr std::size_t kSegSs = 0x42;
constexpr std::size_t kEFlags = 0x44;
constexpr std::size_t kRax = 0x78;
constexpr std::size_t kRcx = 0x80;
constexpr std::size_t kRdx = 0x88;
constexpr std::size_t kRbx = 0x90;
constexpr std::size_t kRsp = 0x98;
constexpr std::size_t kRbp = 0xa0;
constexpr std::size_t kRsi = 0xa8;
constexpr std::size_t kRdi = 0xb0;
constexpr std::size_t kR8 = 0xb8;  // R8 .. R15 follow, 8 bytes each
constexpr std::size_t kRip = 0xf8;
constexpr std::size_t kFltSave = 0x100;  // 512-byte FXSAVE area
constexpr std::size_t kFltSaveSize = 512;
}  // namespace context_offset

}  // namespace ketu::crashkit::minidump
