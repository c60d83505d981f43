// The minidump writer and reader on a made-up snapshot, and the module list from maps text.
#include <gtest/gtest.h>

#include "MinidumpWriter.h"
#include "ProcessSnapshot.h"
#include "ketu/crashkit/MinidumpFormat.h"
#include "ketu/crashkit/MinidumpReader.h"

namespace {

using namespace ketu::crashkit;

// Builds the snapshot that the writer and reader tests share. Each thread gets its own tid, rip,
// rsp, r15 and stack, so a mix-up between threads shows in the comparisons. For i = 2 that is tid
// 1236, rip 0x555555554200, rsp 0x7ffff0020080 and a stack of 0x202 bytes of 'c'.
CrashSnapshot MadeUpSnapshot() {
    CrashSnapshot s;
    s.pid = 1234;
    s.crashingThread = 1236;
    s.signal = 11;
    s.signalCode = 2;
    s.faultAddress = 0x1000;
    for (int i = 0; i < 3; ++i) {
        ThreadState t;
        t.tid = 1234 + i;
        t.regs.rip = 0x555555554000ull + 0x100 * i;
        t.regs.rsp = 0x7ffff0000000ull + 0x10000 * i + 0x80;
        t.regs.rbp = t.regs.rsp + 0x40;
        t.regs.r15 = 0x1515151515151515ull + i;
        t.regs.eflags = 0x246;
        t.regs.cs = 0x33;
        t.regs.ss = 0x2b;
        t.hasFpregs = true;
        t.fpregs.mxcsr = 0x1f80;
        // The copied stack begins 0x80 below rsp, so rsp falls inside the range. The Covers check
        // after reading back depends on this.
        t.stackStart = t.regs.rsp - 0x80;
        // The lengths are 0x200, 0x201 and 0x202, so a writer that rounded stack sizes to an even
        // alignment would fail the byte comparison.
        t.stack = std::string(0x200 + i, static_cast<char>('a' + i));
        s.threads.push_back(t);
    }
    // Index 2 is the thread with tid 1236, the same one that crashingThread names. Keep the two in
    // step when changing the threads.
    s.crashState = s.threads[2];
    s.hasCrashState = true;
    s.modules = {{0x555555554000ull, 0x5000, "/opt/ketu/KetuUpdate"},
                 {0x7ffff7dd0000ull, 0x180000, "/usr/lib/x86_64-linux-gnu/libc.so.6"},
                 {0x7ffff7fc0000ull, 0x2000, "/tmp/\xe5\x8d\x87\xe7\xba\xa7/libplug.so"}};
    return s;
}

TEST(Minidump, WriterOutputReadsBack) {
    const CrashSnapshot s = MadeUpSnapshot();
    const std::string bytes = BuildMinidump(s, {{"ptype", "updater"}, {"version", "1.2"}});
    ASSERT_GE(bytes.size(), minidump::kHeaderSize);
    EXPECT_EQ(bytes.substr(0, 4), "MDMP");

    MinidumpReader dump;
    std::string error;
    ASSERT_TRUE(dump.Parse(bytes, &error)) << error;
    EXPECT_EQ(dump.systemInfo().processorArchitecture, 9);
    EXPECT_GE(dump.systemInfo().numberOfProcessors, 1);
    EXPECT_EQ(dump.processId(), 1234u);
    EXPECT_EQ(dump.exception().threadId, 1236u);
    // The signal travels in the exception record: its number as the code, signalCode as the flags
    // and faultAddress as the address.
    EXPECT_EQ(dump.exception().code, 11u);
    EXPECT_EQ(dump.exception().flags, 2u);
    EXPECT_EQ(dump.exception().address, 0x1000u);
    EXPECT_EQ(dump.exception().context.rip, s.crashState.regs.rip);
    EXPECT_EQ(dump.exception().context.flags, minidump::kContextFull);

    ASSERT_EQ(dump.threads().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const MinidumpThread& t = dump.threads()[i];
        EXPECT_EQ(t.threadId, static_cast<std::uint32_t>(s.threads[i].tid));
        EXPECT_EQ(t.context.rip, s.threads[i].regs.rip);
        EXPECT_EQ(t.context.rsp, s.threads[i].regs.rsp);
        EXPECT_EQ(t.context.rbp, s.threads[i].regs.rbp);
        // Index 7 is r15, which fits an array that counts from r8: 8 + 7 = 15.
        EXPECT_EQ(t.context.r[7], s.threads[i].regs.r15);
        EXPECT_EQ(t.context.eflags, 0x246u);
        EXPECT_EQ(t.context.cs, 0x33);
        EXPECT_EQ(t.stack.start, s.threads[i].stackStart);
        EXPECT_EQ(t.stack.bytes, s.threads[i].stack);
        EXPECT_TRUE(t.stack.Covers(t.context.rsp));
    }
    ASSERT_EQ(dump.modules().size(), 3u);
    EXPECT_EQ(dump.modules()[0].name, "/opt/ketu/KetuUpdate");
    EXPECT_EQ(dump.modules()[2].name, s.modules[2].path);  // UTF-8 through UTF-16 and back
    EXPECT_EQ(dump.FindModuleContaining(0x555555554100ull), &dump.modules()[0]);
    // The end of a module is exclusive: 0x555555554000 + 0x5000 = 0x555555559000 is the first
    // address past it.
    EXPECT_EQ(dump.FindModuleContaining(0x555555559000ull), nullptr);
    // One memory range for each of the three thread stacks.
    EXPECT_EQ(dump.memory().size(), 3u);
    EXPECT_EQ(dump.customInfo().at("ptype"), "updater");
    EXPECT_EQ(dump.customInfo().at("version"), "1.2");
}

// The undamaged bytes must parse first, so that a later refusal comes from the damage and not from
// the writer. The same reader is used again after each failure.
TEST(Minidump, DamagedFilesAreRefused) {
    const std::string good = BuildMinidump(MadeUpSnapshot(), {});
    MinidumpReader dump;
    ASSERT_TRUE(dump.Parse(good));
    // Every cut inside the header and directory, and a few further in.
    for (std::size_t n : {std::size_t(0), std::size_t(4), std::size_t(31), std::size_t(40),
                          std::size_t(100), good.size() / 2, good.size() - 1}) {
        // A length of 31 is one byte short of the header, 40 stops inside the first directory
        // entry, and size - 1 loses just the last byte. The string is new on each turn, so an old
        // message can't satisfy the check below.
        std::string error;
        EXPECT_FALSE(dump.Parse(good.substr(0, n), &error)) << n;
        EXPECT_FALSE(error.empty());
    }
    std::string badSignature = good;
    badSignature[0] = 'X';
    EXPECT_FALSE(dump.Parse(badSignature));
    // A stream that points past the end of the file.
    std::string badRva = good;
    // The first directory entry follows the 32-byte header and holds its stream's file offset in
    // bytes 8 to 11, low byte first. With 0xff as the lowest and 0x7f as the highest byte, the
    // offset is at least 0x7f0000ff, far beyond this small file.
    badRva[32 + 8] = '\xff';
    badRva[32 + 11] = '\x7f';
    EXPECT_FALSE(dump.Parse(badRva));
}

TEST(Minidump, ModulesComeFromExecutableFileMappings) {
    const std::string maps =
        "555555554000-555555556000 r--p 00000000 08:01 100 /opt/ketu/KetuUpdate\n"
        "555555556000-55555555a000 r-xp 00002000 08:01 100 /opt/ketu/KetuUpdate\n"
        "55555555a000-55555555b000 rw-p 00006000 08:01 100 /opt/ketu/KetuUpdate\n"
        "55555555b000-55555557c000 rw-p 00000000 00:00 0   [heap]\n"
        "7ffff7c00000-7ffff7c28000 r--p 00000000 08:01 200 /usr/lib/libc.so.6\n"
        "7ffff7c28000-7ffff7dbd000 r-xp 00028000 08:01 200 /usr/lib/libc.so.6\n"
        "7ffff7e00000-7ffff7e10000 rw-p 00000000 00:00 0 \n"
        "7ffff7f00000-7ffff7f10000 r--p 00000000 08:01 300 /usr/share/locale/data.bin\n"
        "7ffff7f10000-7ffff7f20000 r-xp 00004000 08:01 400 /tmp/mapped-from-middle.so\n"
        "7ffff7fc1000-7ffff7fc3000 r-xp 00000000 00:00 0   [vdso]\n"
        "not a mapping line\n"
        "7ffffffde000-7ffffffff000 rw-p 00000000 00:00 0   [stack]\n";
    const std::vector<Mapping> mappings = ParseMappings(maps);
    // Twelve lines give eleven mappings: the one that isn't a mapping is skipped, and the stack
    // line after it still counts.
    ASSERT_EQ(mappings.size(), 11u);
    EXPECT_EQ(mappings[1].permissions, "r-xp");
    EXPECT_EQ(mappings[1].offset, 0x2000u);
    EXPECT_EQ(mappings[3].path, "[heap]");
    EXPECT_EQ(mappings[6].path, "");

    const std::vector<ModuleInfo> modules = ModulesFromMappings(mappings);
    ASSERT_EQ(modules.size(), 2u);  // no data-only file, no file without its start, no vdso
    EXPECT_EQ(modules[0].path, "/opt/ketu/KetuUpdate");
    EXPECT_EQ(modules[0].base, 0x555555554000u);
    // The size spans the file's mappings from the first start to the last end: 0x55555555b000 -
    // 0x555555554000 = 0x7000. The heap begins right at that end and must not be added.
    EXPECT_EQ(modules[0].size, 0x7000u);
    EXPECT_EQ(modules[1].path, "/usr/lib/libc.so.6");
    EXPECT_EQ(modules[1].size, 0x1bd000u);
}

}  // namespace
