// Reads back a minidump of this kit's writer: the checks of tests and tools.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ketu::crashkit {

// Registers of one thread. Each starts at zero, so a zero alone does not show that the dump held a
// value; flags says which register groups were stored.
struct MinidumpContext {
    std::uint32_t flags = 0;
    std::uint64_t rip = 0;
    std::uint64_t rsp = 0;
    std::uint64_t rbp = 0;
    std::uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0;
    // Indexed from r8, so r[0] is r8 and r[7] is r15.
    std::uint64_t r[8] = {};  // r8 .. r15
    std::uint32_t eflags = 0;
    std::uint16_t cs = 0, ss = 0;
};

struct MinidumpMemory {
    std::uint64_t start = 0;
    // Raw memory that may hold NUL bytes: take its length from size(), not from c_str().
    std::string bytes;
    bool Covers(std::uint64_t address) const {
        // Subtracting after the lower-bound check avoids start + size, which could wrap near the
        // top of the address space. With start 0x1000 and 16 bytes, 0x100f is covered and 0x1010
        // is not.
        return address >= start && address - start < bytes.size();
    }
};

struct MinidumpThread {
    std::uint32_t threadId = 0;
    MinidumpContext context;
    MinidumpMemory stack;
};

struct MinidumpModule {
    std::uint64_t base = 0;
    std::uint32_t size = 0;
    std::string name;  // the file's full path
};

// Carries its own register context, apart from the one in the MinidumpThread with the same
// threadId.
struct MinidumpException {
    std::uint32_t threadId = 0;
    std::uint32_t code = 0;   // the signal
    std::uint32_t flags = 0;  // si_code
    std::uint64_t address = 0;
    MinidumpContext context;
};

struct MinidumpSystemInfo {
    std::uint16_t processorArchitecture = 0;
    std::uint16_t processorLevel = 0;
    std::uint8_t numberOfProcessors = 0;
    std::uint32_t platformId = 0;
    std::uint32_t majorVersion = 0, minorVersion = 0, buildNumber = 0;
    std::string csdVersion;
};

class MinidumpReader {
public:
    // Parses the file; false with a reason when it is not a well-formed minidump.
    bool Load(const std::string& path, std::string* error = nullptr);
    bool Parse(const std::string& bytes, std::string* error = nullptr);

    std::uint32_t timeDateStamp() const { return timeDateStamp_; }
    const std::vector<std::uint32_t>& streamTypes() const { return streamTypes_; }
    bool hasSystemInfo() const { return hasSystemInfo_; }
    const MinidumpSystemInfo& systemInfo() const { return systemInfo_; }
    bool hasException() const { return hasException_; }
    // Returns the member without looking at hasException(), so ask that first; systemInfo() and
    // hasSystemInfo() pair the same way. The references point into the reader and must not outlive
    // it.
    const MinidumpException& exception() const { return exception_; }
    const std::vector<MinidumpThread>& threads() const { return threads_; }
    const std::vector<MinidumpModule>& modules() const { return modules_; }
    const std::vector<MinidumpMemory>& memory() const { return memory_; }
    std::uint32_t processId() const { return processId_; }  // 0 without a misc-info stream
    // Keyed by name: iteration runs in name order, not registration order, and a repeated name can
    // hold just one value.
    const std::map<std::string, std::string>& customInfo() const { return customInfo_; }

    const MinidumpThread* FindThread(std::uint32_t threadId) const;
    const MinidumpModule* FindModuleContaining(std::uint64_t address) const;

private:
    std::uint32_t timeDateStamp_ = 0;
    std::vector<std::uint32_t> streamTypes_;
    bool hasSystemInfo_ = false;
    MinidumpSystemInfo systemInfo_;
    bool hasException_ = false;
    MinidumpException exception_;
    std::vector<MinidumpThread> threads_;
    std::vector<MinidumpModule> modules_;
    std::vector<MinidumpMemory> memory_;
    std::uint32_t processId_ = 0;
    std::map<std::string, std::string> customInfo_;
};

}  // namespace ketu::crashkit
