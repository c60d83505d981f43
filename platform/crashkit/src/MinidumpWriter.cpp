/*
 * Serializes a crash snapshot into one in-memory minidump image and can write that image to a new
 * file. Space for the header and stream directory is reserved first; then each stream writer
 * appends to the shared Image and returns a Stream saying where its data went, and the directory
 * is filled from those records last. The thread list writer must run before the exception and
 * memory list writers, because it hands them the crash context offset and the stack ranges.
 * Everything is addressed by offset, so the image may grow while earlier structures are still
 * being filled.
 */
#include "MinidumpWriter.h"

#include <cpuid.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ketu/crashkit/MinidumpFormat.h"

namespace ketu::crashkit {

namespace {

using namespace minidump;

// A growing little-endian byte image; offsets are RVAs.
class Image {
public:
    // RVAs are 32-bit, so offsets are exact only while the whole image stays below 4 GiB.
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    // Pads with zeros up to the alignment, then adds n zero bytes and returns where they begin.
    // With 45 bytes present, Allocate(10, 8) pads to 48, returns 48 and leaves 58 bytes. The
    // stream writers rely on the zero fill for fields they do not set.
    std::uint32_t Allocate(std::size_t n, std::size_t alignment = 4) {
        while (bytes_.size() % alignment) bytes_.push_back('\0');
        const std::uint32_t at = size();
        bytes_.append(n, '\0');
        return at;
    }
    // The Put functions overwrite bytes that Allocate has already added and check no bounds, so
    // offset plus width must lie within the image.
    void Put8(std::uint32_t at, std::uint8_t v) { bytes_[at] = static_cast<char>(v); }
    void Put16(std::uint32_t at, std::uint16_t v) {
        // Shifting by 8 * i emits the lowest byte first whatever the host order: 0x1234 becomes 34
        // 12.
        for (int i = 0; i < 2; ++i) bytes_[at + i] = static_cast<char>(v >> (8 * i));
    }
    void Put32(std::uint32_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<char>(v >> (8 * i));
    }
    void Put64(std::uint32_t at, std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes_[at + i] = static_cast<char>(v >> (8 * i));
    }
    void PutBytes(std::uint32_t at, const void* data, std::size_t n) {
        std::memcpy(&bytes_[at], data, n);
    }
    // A location descriptor: size then RVA.
    void PutLocation(std::uint32_t at, std::uint32_t dataSize, std::uint32_t rva) {
        Put32(at, dataSize);
        Put32(at + 4, rva);
    }
    // Empty data still yields an aligned offset, not 0; a caller that wants a zero RVA for "no
    // data" must choose it itself.
    std::uint32_t AppendBlob(const std::string& data, std::size_t alignment = 8) {
        const std::uint32_t at = Allocate(data.size(), alignment);
        if (!data.empty()) PutBytes(at, data.data(), data.size());
        return at;
    }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

// UTF-8 to UTF-16LE; bytes that are not UTF-8 stand for themselves (Latin-1).
std::u16string ToUtf16(const std::string& text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = c;
        std::size_t length = 1;
        // The lead byte gives the sequence length and the first payload bits. C0, C1, F5 to FF and
        // stray continuation bytes match no branch, so they keep length 1 and stand for
        // themselves.
        if (c >= 0xC2 && c <= 0xDF)
            length = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4, cp = c & 0x07;
        // A sequence cut off by the end of the text fails here, before the loop below could read
        // past it.
        bool valid = length == 1 || i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            // Each continuation byte adds six bits: C3 A9 starts with cp = 3 and becomes (3 << 6)
            // | 0x29 = 0xE9.
            cp = (cp << 6) | (next & 0x3F);
        }
        if (valid && length > 1 && (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
        // On failure only the lead byte is consumed, so the bytes after it can still start a
        // sequence of their own.
        if (!valid) {
            cp = c;
            length = 1;
        }
        if (cp >= 0x10000) {
            // Code points above 0xFFFF need a surrogate pair: U+1F600 leaves 0xF600, which gives
            // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

// MINIDUMP_STRING: byte length (without the end mark), UTF-16 units, a NUL unit.
std::uint32_t AppendString(Image& image, const std::string& text) {
    const std::u16string wide = ToUtf16(text);
    // The closing NUL unit comes from Allocate's zero fill. "ab" takes 4 + 4 + 2 = 10 bytes and
    // stores the length 4.
    const std::uint32_t at = image.Allocate(4 + wide.size() * 2 + 2);
    image.Put32(at, static_cast<std::uint32_t>(wide.size() * 2));
    for (std::size_t i = 0; i < wide.size(); ++i)
        image.Put16(at + 4 + static_cast<std::uint32_t>(i * 2), wide[i]);
    return at;
}

// Fills a context record that the caller has already allocated at the given offset. The flags tell
// a reader which register groups hold real values, so the floating-point bit is set only when the
// matching data is copied at the end.
void PutContext(Image& image, std::uint32_t at, const ThreadState& thread) {
    namespace o = context_offset;
    const user_regs_struct& r = thread.regs;
    std::uint32_t flags = kContextControl | kContextInteger | kContextSegments;
    if (thread.hasFpregs) flags |= kContextFloatingPoint;
    image.Put32(at + o::kContextFlags, flags);
    image.Put16(at + o::kSegCs, static_cast<std::uint16_t>(r.cs));
    image.Put16(at + o::kSegDs, static_cast<std::uint16_t>(r.ds));
    image.Put16(at + o::kSegEs, static_cast<std::uint16_t>(r.es));
    image.Put16(at + o::kSegFs, static_cast<std::uint16_t>(r.fs));
    image.Put16(at + o::kSegGs, static_cast<std::uint16_t>(r.gs));
    image.Put16(at + o::kSegSs, static_cast<std::uint16_t>(r.ss));
    image.Put32(at + o::kEFlags, static_cast<std::uint32_t>(r.eflags));
    image.Put64(at + o::kRax, r.rax);
    image.Put64(at + o::kRcx, r.rcx);
    image.Put64(at + o::kRdx, r.rdx);
    image.Put64(at + o::kRbx, r.rbx);
    image.Put64(at + o::kRsp, r.rsp);
    image.Put64(at + o::kRbp, r.rbp);
    image.Put64(at + o::kRsi, r.rsi);
    image.Put64(at + o::kRdi, r.rdi);
    const unsigned long long high[8] = {r.r8, r.r9, r.r10, r.r11, r.r12, r.r13, r.r14, r.r15};
    // r8 to r15 occupy consecutive 8-byte slots, so the array above must keep this order.
    for (int i = 0; i < 8; ++i) image.Put64(at + o::kR8 + 8 * i, high[i]);
    image.Put64(at + o::kRip, r.rip);
    if (thread.hasFpregs) {
        // MXCSR has a field of its own besides the copy inside the save area; both are filled from
        // the same fpregs.
        image.Put32(at + o::kMxCsr, thread.fpregs.mxcsr);
        image.PutBytes(at + o::kFltSave, &thread.fpregs, o::kFltSaveSize);
    }
}

std::uint32_t AppendContext(Image& image, const ThreadState& thread) {
    // The AMD64 context record calls for 16-byte alignment, more than Allocate's default of 4.
    const std::uint32_t at = image.Allocate(kContextAmd64Size, 16);
    PutContext(image, at, thread);
    return at;
}

// What the directory needs to know about one stream, held until all streams are placed.
struct Stream {
    std::uint32_t type;
    std::uint32_t size;
    std::uint32_t rva;
};

// Clears every output first, so a cpuid leaf that is not available leaves zeros rather than stray
// values.
void CpuIdentity(std::uint32_t vendor[3], std::uint32_t& version, std::uint32_t& features,
                 std::uint16_t& level, std::uint16_t& revision) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    vendor[0] = vendor[1] = vendor[2] = 0;
    version = features = 0;
    level = revision = 0;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
        // Leaf 0 spreads the vendor text over EBX, EDX, ECX in that order: "Genu", "ineI", "ntel".
        vendor[0] = b;
        vendor[1] = d;
        vendor[2] = c;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
        version = a;
        features = d;
        unsigned family = (a >> 8) & 0xF;
        unsigned model = (a >> 4) & 0xF;
        // The extended family counts only when the base family is 0xF, and the extended model
        // supplies the high four bits of the model. For the signature 0x000906EA the family is 6,
        // the model 0xE + (9 << 4) = 0x9E and the stepping 0xA, so level is 6 and revision 0x9E0A.
        if (family == 0xF) family += (a >> 20) & 0xFF;
        if (family >= 6) model += ((a >> 16) & 0xF) << 4;
        level = static_cast<std::uint16_t>(family);
        revision = static_cast<std::uint16_t>((model << 8) | (a & 0xF));
    }
}

Stream WriteSystemInfo(Image& image) {
    const std::uint32_t at = image.Allocate(kSystemInfoSize);
    std::uint32_t vendor[3], version, features;
    std::uint16_t level, revision;
    CpuIdentity(vendor, version, features, level, revision);
    image.Put16(at, kProcessorArchitectureAmd64);
    image.Put16(at + 2, level);
    image.Put16(at + 4, revision);
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // The field is one byte, so 512 CPUs are stored as 255; sysconf's -1 on failure becomes 1.
    image.Put8(at + 6, static_cast<std::uint8_t>(cpus > 255 ? 255 : (cpus < 1 ? 1 : cpus)));
    image.Put8(at + 7, 1);  // product type: workstation
    utsname names;
    std::string description;
    if (uname(&names) == 0) {
        char* end = nullptr;
        // Each number is read only if the previous one stopped at a dot, otherwise it is 0.
        // "5.15.0-91-generic" gives 5, 15 and 0; "6.1" gives 6, 1 and 0. If uname fails, all three
        // stay zero and the description is empty.
        const unsigned long major = std::strtoul(names.release, &end, 10);
        const unsigned long minor = (end && *end == '.') ? std::strtoul(end + 1, &end, 10) : 0;
        const unsigned long build = (end && *end == '.') ? std::strtoul(end + 1, &end, 10) : 0;
        image.Put32(at + 8, static_cast<std::uint32_t>(major));
        image.Put32(at + 12, static_cast<std::uint32_t>(minor));
        image.Put32(at + 16, static_cast<std::uint32_t>(build));
        description = std::string(names.sysname) + " " + names.release + " " + names.version + " " +
                      names.machine;
    }
    image.Put32(at + 20, kPlatformLinux);
    // The string lands behind the fixed-size record, which stays reachable because at is an offset
    // and not a pointer.
    const std::uint32_t csd = AppendString(image, description);
    image.Put32(at + 24, csd);
    // CPU information (x86 form): vendor id, version, features.
    image.Put32(at + 32, vendor[0]);
    image.Put32(at + 36, vendor[1]);
    image.Put32(at + 40, vendor[2]);
    image.Put32(at + 44, version);
    image.Put32(at + 48, features);
    return Stream{kSystemInfoStream, static_cast<std::uint32_t>(kSystemInfoSize), at};
}

Stream WriteMiscInfo(Image& image, pid_t pid) {
    const std::uint32_t at = image.Allocate(kMiscInfoSize);
    image.Put32(at, static_cast<std::uint32_t>(kMiscInfoSize));
    // The flag marks the process id as the only valid optional field; the others stay zero.
    image.Put32(at + 4, kMiscInfoProcessId);
    image.Put32(at + 8, static_cast<std::uint32_t>(pid));
    return Stream{kMiscInfoStream, static_cast<std::uint32_t>(kMiscInfoSize), at};
}

Stream WriteException(Image& image, const CrashSnapshot& snapshot, std::uint32_t crashContextRva) {
    const std::uint32_t at = image.Allocate(kExceptionStreamSize, 8);
    image.Put32(at, static_cast<std::uint32_t>(snapshot.crashingThread));
    // The exception record: the signal as code, si_code as flags, the fault address.
    image.Put32(at + 8, static_cast<std::uint32_t>(snapshot.signal));
    image.Put32(at + 12, static_cast<std::uint32_t>(snapshot.signalCode));
    image.Put64(at + 24, snapshot.faultAddress);
    // Offset 0 is the dump header, so it can never be a context and serves as "none". The location
    // then stays zero.
    if (crashContextRva != 0)
        image.PutLocation(at + 160, static_cast<std::uint32_t>(kContextAmd64Size), crashContextRva);
    return Stream{kExceptionStream, static_cast<std::uint32_t>(kExceptionStreamSize), at};
}

// A piece of the process's memory: its address there, and where its bytes lie in the dump.
struct MemoryRange {
    std::uint64_t start;
    std::uint32_t size;
    std::uint32_t rva;
};

// Reserves the count and the whole entry array first, because the array must be contiguous;
// contexts and stacks are then appended behind it. Adds each non-empty stack to ranges, and leaves
// crashContextRva as it was if the crashing thread has no crash state.
Stream WriteThreadList(Image& image, const CrashSnapshot& snapshot,
                       std::vector<MemoryRange>& ranges, std::uint32_t& crashContextRva) {
    const std::uint32_t count = static_cast<std::uint32_t>(snapshot.threads.size());
    const std::uint32_t size = 4 + count * static_cast<std::uint32_t>(kThreadSize);
    const std::uint32_t at = image.Allocate(size);
    image.Put32(at, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const ThreadState& thread = snapshot.threads[i];
        const std::uint32_t entry = at + 4 + i * static_cast<std::uint32_t>(kThreadSize);
        const std::uint32_t contextRva = AppendContext(image, thread);
        // Without hasCrashState the thread's registers are not known to be those at the fault, so
        // the exception stream gets no context.
        if (thread.tid == snapshot.crashingThread && snapshot.hasCrashState)
            crashContextRva = contextRva;
        const std::uint32_t stackRva = image.AppendBlob(thread.stack);
        const std::uint32_t stackSize = static_cast<std::uint32_t>(thread.stack.size());
        image.Put32(entry, static_cast<std::uint32_t>(thread.tid));
        image.Put64(entry + 16, 0);  // no thread environment block here
        image.Put64(entry + 24, thread.stackStart);
        // AppendBlob returns an offset even for an empty stack, so the RVA is zeroed here.
        image.PutLocation(entry + 32, stackSize, stackSize ? stackRva : 0);
        image.PutLocation(entry + 40, static_cast<std::uint32_t>(kContextAmd64Size), contextRva);
        // The memory list points at the same bytes as the thread entry, so a stack is stored only
        // once.
        if (stackSize) ranges.push_back(MemoryRange{thread.stackStart, stackSize, stackRva});
    }
    return Stream{kThreadListStream, size, at};
}

Stream WriteModuleList(Image& image, const CrashSnapshot& snapshot) {
    const std::uint32_t count = static_cast<std::uint32_t>(snapshot.modules.size());
    const std::uint32_t size = 4 + count * static_cast<std::uint32_t>(kModuleSize);
    const std::uint32_t at = image.Allocate(size);
    image.Put32(at, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const ModuleInfo& module = snapshot.modules[i];
        const std::uint32_t entry = at + 4 + i * static_cast<std::uint32_t>(kModuleSize);
        const std::uint32_t nameRva = AppendString(image, module.path);
        image.Put64(entry, module.base);
        // Caps the size to its 32-bit field; a plain cast would turn 5 GiB into 1 GiB.
        image.Put32(entry + 8, static_cast<std::uint32_t>(
                                   module.size > 0xFFFFFFFFull ? 0xFFFFFFFFull : module.size));
        image.Put32(entry + 20, nameRva);
    }
    return Stream{kModuleListStream, size, at};
}

// Writes descriptors only: the bytes were already appended by WriteThreadList, so ranges must be
// complete by now.
Stream WriteMemoryList(Image& image, const std::vector<MemoryRange>& ranges) {
    const std::uint32_t count = static_cast<std::uint32_t>(ranges.size());
    const std::uint32_t size = 4 + count * static_cast<std::uint32_t>(kMemoryDescriptorSize);
    const std::uint32_t at = image.Allocate(size);
    image.Put32(at, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t entry = at + 4 + i * static_cast<std::uint32_t>(kMemoryDescriptorSize);
        image.Put64(entry, ranges[i].start);
        image.PutLocation(entry + 8, ranges[i].size, ranges[i].rva);
    }
    return Stream{kMemoryListStream, size, at};
}

Stream WriteCustomInfo(Image& image, const std::vector<CustomInfoEntry>& entries) {
    std::string data;
    // Pairs are laid end to end as name, NUL, value, NUL: "ver" and "1" take 4 + 2 = 6 bytes. With
    // no entries the stream has size 0 but keeps its directory entry.
    for (const CustomInfoEntry& entry : entries) {
        data += entry.name;
        data += '\0';
        data += entry.value;
        data += '\0';
    }
    const std::uint32_t at = image.AppendBlob(data, 4);
    return Stream{kCustomInfoStream, static_cast<std::uint32_t>(data.size()), at};
}

}  // namespace

std::string BuildMinidump(const CrashSnapshot& snapshot,
                          const std::vector<CustomInfoEntry>& customInfo) {
    // Must equal the number of push_back calls on streams below: it sizes the directory and bounds
    // the loop that indexes streams.
    constexpr std::uint32_t kStreamCount = 7;
    Image image;
    // The first allocation, so the header sits at offset 0, where readers look for it.
    const std::uint32_t header = image.Allocate(kHeaderSize);
    const std::uint32_t directory = image.Allocate(kStreamCount * kDirectoryEntrySize);

    std::vector<Stream> streams;
    std::vector<MemoryRange> ranges;
    std::uint32_t crashContextRva = 0;
    streams.push_back(WriteSystemInfo(image));
    streams.push_back(WriteMiscInfo(image, snapshot.pid));
    streams.push_back(WriteThreadList(image, snapshot, ranges, crashContextRva));
    streams.push_back(WriteException(image, snapshot, crashContextRva));
    streams.push_back(WriteModuleList(image, snapshot));
    streams.push_back(WriteMemoryList(image, ranges));
    streams.push_back(WriteCustomInfo(image, customInfo));

    image.Put32(header, kSignature);
    image.Put32(header + 4, kVersion);
    image.Put32(header + 8, kStreamCount);
    image.Put32(header + 12, directory);
    image.Put32(header + 20, static_cast<std::uint32_t>(time(nullptr)));
    for (std::uint32_t i = 0; i < kStreamCount; ++i) {
        const std::uint32_t entry = directory + i * static_cast<std::uint32_t>(kDirectoryEntrySize);
        image.Put32(entry, streams[i].type);
        image.PutLocation(entry + 4, streams[i].size, streams[i].rva);
    }
    // bytes() returns a reference, so without the move the whole image would be copied.
    return std::move(image.bytes());
}

bool WriteMinidumpFile(const std::string& path, const CrashSnapshot& snapshot,
                       const std::vector<CustomInfoEntry>& customInfo, std::string* error) {
    // The image is complete before the file is created.
    const std::string bytes = BuildMinidump(snapshot, customInfo);
    // O_EXCL refuses an existing path. Failure here returns without the unlink below, so a file
    // that was already there is left alone.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error) *error = std::string("create ") + path + ": " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // write may take only part of the data or be interrupted by a signal, so the loop goes on
        // from done; any other error, or a zero result, ends it.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == bytes.size() && ::fsync(fd) == 0;
    // Keeps the errno of a failed write or fsync, since close and unlink may change it.
    const int saved = errno;
    // close comes first in the condition so that the descriptor is closed even when writing has
    // failed.
    if (::close(fd) != 0 || !ok) {
        ::unlink(path.c_str());
        if (error) *error = std::string("write ") + path + ": " + std::strerror(saved);
        return false;
    }
    return true;
}

}  // namespace ketu::crashkit
