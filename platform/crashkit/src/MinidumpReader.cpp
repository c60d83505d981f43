/*
 * Parses a minidump held in memory into plain structures: system info, process id, exception,
 * threads, modules, memory ranges and custom name/value pairs. Parse checks the header, then walks
 * the stream directory and decodes the stream types it knows. Sizes and offsets come from the file
 * itself, so the code checks a range with Bytes::Has before reading it, and the first bad range
 * ends the parse with an error. Positions stored in the dump count from the start of the file, not
 * of the stream. The lookups at the end search what the last parse collected.
 */
#include "ketu/crashkit/MinidumpReader.h"

#include <fstream>
#include <sstream>

#include "ketu/crashkit/MinidumpFormat.h"

namespace ketu::crashkit {

namespace {

using namespace minidump;

// Little-endian view of the dump. Numbers are put together byte by byte, so neither the host's
// byte order nor alignment matters: bytes 34 12 read as 0x1234. It keeps a reference, so the
// string must outlive it.
class Bytes {
public:
    explicit Bytes(const std::string& data) : data_(data) {}
    // Compares by subtraction because at + size could wrap around for huge values. In 100 bytes,
    // at 90 with size 20 fails, as only 10 are left; size 0 at 100 passes.
    bool Has(std::uint64_t at, std::uint64_t size) const {
        return at <= data_.size() && size <= data_.size() - at;
    }
    // No bounds check here or in the wider reads built on it; the range must have passed Has
    // first.
    std::uint8_t U8(std::uint64_t at) const { return static_cast<std::uint8_t>(data_[at]); }
    std::uint16_t U16(std::uint64_t at) const {
        return static_cast<std::uint16_t>(U8(at) | (U8(at + 1) << 8));
    }
    std::uint32_t U32(std::uint64_t at) const {
        return static_cast<std::uint32_t>(U16(at)) |
               (static_cast<std::uint32_t>(U16(at + 2)) << 16);
    }
    std::uint64_t U64(std::uint64_t at) const {
        return static_cast<std::uint64_t>(U32(at)) |
               (static_cast<std::uint64_t>(U32(at + 4)) << 32);
    }
    // Needs a prior Has as well: substr throws when at is past the end and quietly returns less
    // when size is too large.
    std::string Slice(std::uint64_t at, std::uint64_t size) const { return data_.substr(at, size); }

private:
    const std::string& data_;
};

// Returns false in every case, so callers can report and leave in one statement; error may be
// null.
bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// Each following byte carries six bits: 0x20AC becomes E2 82 AC. Four bytes are enough, since a
// surrogate pair joined by ReadString reaches 0x10FFFF at most.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reads a 32-bit length in bytes, then UTF-16 units, and converts them to UTF-8.
bool ReadString(const Bytes& b, std::uint32_t rva, std::string& out) {
    if (!b.Has(rva, 4)) return false;
    const std::uint32_t length = b.U32(rva);
    // An odd length cannot be whole 16-bit units. The extra 2 requires room for a terminator,
    // which the length does not count.
    if (length % 2 || !b.Has(rva + 4ull, length + 2ull)) return false;
    out.clear();
    for (std::uint32_t i = 0; i < length; i += 2) {
        std::uint32_t unit = b.U16(rva + 4ull + i);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 2 < length) {
            const std::uint32_t low = b.U16(rva + 6ull + i);
            if (low >= 0xDC00 && low < 0xE000) {
                // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The extra step of i skips the low half just used.
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        AppendUtf8(out, unit);
    }
    return true;
}

// Accepts a context larger than the AMD64 one but reads only the known part. The flags must
// contain every bit of kContextAmd64, so contexts marked otherwise are refused.
bool ReadContext(const Bytes& b, std::uint32_t size, std::uint32_t rva, MinidumpContext& out) {
    namespace o = context_offset;
    if (size < kContextAmd64Size || !b.Has(rva, kContextAmd64Size)) return false;
    out.flags = b.U32(rva + o::kContextFlags);
    if ((out.flags & kContextAmd64) != kContextAmd64) return false;
    out.cs = b.U16(rva + o::kSegCs);
    out.ss = b.U16(rva + o::kSegSs);
    out.eflags = b.U32(rva + o::kEFlags);
    out.rax = b.U64(rva + o::kRax);
    out.rcx = b.U64(rva + o::kRcx);
    out.rdx = b.U64(rva + o::kRdx);
    out.rbx = b.U64(rva + o::kRbx);
    out.rsp = b.U64(rva + o::kRsp);
    out.rbp = b.U64(rva + o::kRbp);
    out.rsi = b.U64(rva + o::kRsi);
    out.rdi = b.U64(rva + o::kRdi);
    for (int i = 0; i < 8; ++i) out.r[i] = b.U64(rva + o::kR8 + 8ull * i);
    out.rip = b.U64(rva + o::kRip);
    return true;
}

// Decodes a 16-byte descriptor: start address, size, then file position. The caller must have
// checked that the descriptor lies in the file; only the bytes it points to are checked here. With
// size 0 the position is ignored.
bool ReadMemory(const Bytes& b, std::uint64_t at, MinidumpMemory& out) {
    out.start = b.U64(at);
    const std::uint32_t size = b.U32(at + 8);
    const std::uint32_t rva = b.U32(at + 12);
    if (size == 0) {
        out.bytes.clear();
        return true;
    }
    if (!b.Has(rva, size)) return false;
    out.bytes = b.Slice(rva, size);
    return true;
}

}  // namespace

bool MinidumpReader::Load(const std::string& path, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return Fail(error, "cannot open " + path);
    std::ostringstream content;
    // An empty file yields an empty string, which Parse then refuses as shorter than a header.
    content << file.rdbuf();
    return Parse(content.str(), error);
}

// Resets the object first, so nothing of an earlier dump survives. On failure, what was read
// before the bad part stays in place, so use the contents only after true. The results are copies;
// data need not outlive the call.
bool MinidumpReader::Parse(const std::string& data, std::string* error) {
    *this = MinidumpReader();
    const Bytes b(data);
    if (!b.Has(0, kHeaderSize)) return Fail(error, "shorter than a header");
    if (b.U32(0) != kSignature) return Fail(error, "no MDMP signature");
    // Only the low 16 bits hold the format version; the upper half is ignored.
    if ((b.U32(4) & 0xFFFF) != kVersion) return Fail(error, "unknown version");
    const std::uint32_t count = b.U32(8);
    const std::uint32_t directory = b.U32(12);
    timeDateStamp_ = b.U32(20);
    // The 64-bit product cannot wrap, however large the count. Passing this check also bounds the
    // loop below by the file's size.
    if (!b.Has(directory, static_cast<std::uint64_t>(count) * kDirectoryEntrySize))
        return Fail(error, "stream directory outside the file");

    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t entry = directory + static_cast<std::uint64_t>(i) * kDirectoryEntrySize;
        const std::uint32_t type = b.U32(entry);
        const std::uint32_t size = b.U32(entry + 4);
        const std::uint32_t rva = b.U32(entry + 8);
        streamTypes_.push_back(type);
        // Applies to streams of unknown type too: one that points outside the file fails the whole
        // dump.
        if (!b.Has(rva, size)) return Fail(error, "stream outside the file");
        switch (type) {
            case kSystemInfoStream: {
                if (size < kSystemInfoSize) return Fail(error, "short system info");
                hasSystemInfo_ = true;
                systemInfo_.processorArchitecture = b.U16(rva);
                systemInfo_.processorLevel = b.U16(rva + 2);
                systemInfo_.numberOfProcessors = b.U8(rva + 6);
                systemInfo_.majorVersion = b.U32(rva + 8);
                systemInfo_.minorVersion = b.U32(rva + 12);
                systemInfo_.buildNumber = b.U32(rva + 16);
                systemInfo_.platformId = b.U32(rva + 20);
                if (!ReadString(b, b.U32(rva + 24), systemInfo_.csdVersion))
                    return Fail(error, "bad CSD version string");
                break;
            }
            case kMiscInfoStream:
                if (size < kMiscInfoSize) return Fail(error, "short misc info");
                // The process id field counts only when its flag is set; otherwise processId_
                // keeps its default.
                if (b.U32(rva + 4) & kMiscInfoProcessId) processId_ = b.U32(rva + 8);
                break;
            case kExceptionStream: {
                if (size < kExceptionStreamSize) return Fail(error, "short exception stream");
                hasException_ = true;
                exception_.threadId = b.U32(rva);
                exception_.code = b.U32(rva + 8);
                exception_.flags = b.U32(rva + 12);
                exception_.address = b.U64(rva + 24);
                const std::uint32_t contextSize = b.U32(rva + 160);
                const std::uint32_t contextRva = b.U32(rva + 164);
                // A context size of 0 means none was recorded and is accepted here, leaving the
                // default context.
                if (contextSize && !ReadContext(b, contextSize, contextRva, exception_.context))
                    return Fail(error, "bad exception context");
                break;
            }
            case kThreadListStream: {
                if (size < 4) return Fail(error, "short thread list");
                const std::uint32_t threads = b.U32(rva);
                // Once the list fits its stream, and the stream the file, the fixed fields of each
                // entry can be read without further checks. Bytes left after the last entry are
                // tolerated.
                if (4ull + static_cast<std::uint64_t>(threads) * kThreadSize > size)
                    return Fail(error, "thread list larger than its stream");
                for (std::uint32_t t = 0; t < threads; ++t) {
                    const std::uint64_t at =
                        rva + 4ull + static_cast<std::uint64_t>(t) * kThreadSize;
                    MinidumpThread thread;
                    thread.threadId = b.U32(at);
                    if (!ReadMemory(b, at + 24, thread.stack))
                        return Fail(error, "thread stack outside the file");
                    // Unlike for the exception, a context is required for each thread: size 0
                    // fails in ReadContext.
                    if (!ReadContext(b, b.U32(at + 40), b.U32(at + 44), thread.context))
                        return Fail(error, "bad thread context");
                    threads_.push_back(std::move(thread));
                }
                break;
            }
            case kModuleListStream: {
                if (size < 4) return Fail(error, "short module list");
                const std::uint32_t modules = b.U32(rva);
                if (4ull + static_cast<std::uint64_t>(modules) * kModuleSize > size)
                    return Fail(error, "module list larger than its stream");
                for (std::uint32_t m = 0; m < modules; ++m) {
                    const std::uint64_t at =
                        rva + 4ull + static_cast<std::uint64_t>(m) * kModuleSize;
                    MinidumpModule module;
                    module.base = b.U64(at);
                    module.size = b.U32(at + 8);
                    // The name lies elsewhere in the file, so ReadString does its own range
                    // checks.
                    if (!ReadString(b, b.U32(at + 20), module.name))
                        return Fail(error, "bad module name");
                    modules_.push_back(std::move(module));
                }
                break;
            }
            case kMemoryListStream: {
                if (size < 4) return Fail(error, "short memory list");
                const std::uint32_t ranges = b.U32(rva);
                if (4ull + static_cast<std::uint64_t>(ranges) * kMemoryDescriptorSize > size)
                    return Fail(error, "memory list larger than its stream");
                for (std::uint32_t r = 0; r < ranges; ++r) {
                    MinidumpMemory memory;
                    if (!ReadMemory(b, rva + 4ull + r * kMemoryDescriptorSize, memory))
                        return Fail(error, "memory range outside the file");
                    memory_.push_back(std::move(memory));
                }
                break;
            }
            case kCustomInfoStream: {
                // Pairs stored as name, zero byte, value, zero byte. For "ver" and "1.2" the zeros
                // are at 3 and 7, and pos moves to 8, the end. Both terminators are required; an
                // empty stream gives no entries.
                const std::string text = b.Slice(rva, size);
                std::size_t pos = 0;
                while (pos < text.size()) {
                    const std::size_t nameEnd = text.find('\0', pos);
                    if (nameEnd == std::string::npos) return Fail(error, "bad custom info");
                    const std::size_t valueEnd = text.find('\0', nameEnd + 1);
                    if (valueEnd == std::string::npos) return Fail(error, "bad custom info");
                    // A repeated name keeps its last value.
                    customInfo_[text.substr(pos, nameEnd - pos)] =
                        text.substr(nameEnd + 1, valueEnd - nameEnd - 1);
                    pos = valueEnd + 1;
                }
                break;
            }
            default:
                break;  // streams of other writers are skipped
        }
    }
    return true;
}

// Returns the first match, or null. The pointer refers into threads_, so the next Load or Parse
// invalidates it.
const MinidumpThread* MinidumpReader::FindThread(std::uint32_t threadId) const {
    for (const MinidumpThread& thread : threads_)
        if (thread.threadId == threadId) return &thread;
    return nullptr;
}

// The end is exclusive: base 0x1000 with size 0x200 contains 0x11FF but not 0x1200. Testing
// address >= base first keeps the subtraction from wrapping, and no base + size is formed that
// could overflow. The pointer lasts until the next Load or Parse.
const MinidumpModule* MinidumpReader::FindModuleContaining(std::uint64_t address) const {
    for (const MinidumpModule& module : modules_)
        if (address >= module.base && address - module.base < module.size) return &module;
    return nullptr;
}

}  // namespace ketu::crashkit
