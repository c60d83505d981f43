// The channel entries that let participants on one machine find each other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "ChannelDirectory.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"

using agora::rtc::engine::ChannelDirectory;
using agora::rtc::engine::ChannelEntry;
using agora::rtc::engine::FormatEntry;
using agora::rtc::engine::ParseEntry;

namespace {

// Checks that a channel entry survives being written as text and read back, that broken text is
// refused, and that scanning a channel's folder yields only entries of live processes. Sample
// supplies a complete entry with a port and an SSRC at the top of their ranges. The folder tests
// publish such entries or write files by hand, then call Scan. Each sets up its RuntimeEnvironment
// before the directory, because the channel's folder is expected beneath that environment's
// runtime folder.
ChannelEntry Sample(uint32_t uid, pid_t pid) {
    ChannelEntry e;
    e.uid = uid;
    e.pid = pid;
    e.videoPort = 40000;
    e.videoRtcpPort = 40001;
    e.audioPort = 40002;
    e.audioRtcpPort = 65535;
    e.videoSsrc = 4294967295u;
    e.audioSsrc = 7;
    e.videoLowSsrc = 8;
    e.audioMuted = true;
    return e;
}

TEST(ChannelEntryText, RoundTrips) {
    const ChannelEntry e = Sample(4294967295u, 1234);
    const auto back = ParseEntry(FormatEntry(e));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == e);
}

TEST(ChannelEntryText, RefusesWhatIsNotACompleteEntry) {
    const std::string good = FormatEntry(Sample(5, 99));
    // A text that the entry does not contain makes replace throw std::out_of_range, so no case can
    // quietly test the unchanged, valid entry.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"a field missing", replaced("audio_ssrc=7\n", "")},
        {"port zero", replaced("video=40000", "video=0")},
        {"port too big", replaced("video=40000", "video=65536")},
        {"pid zero", replaced("pid=99", "pid=0")},
        {"negative", replaced("pid=99", "pid=-5")},
        {"not a number", replaced("uid=5", "uid=5x")},
        {"number too big", replaced("uid=5", "uid=4294967296")},
        {"line without =", good + "junk\n"},
        {"empty value", replaced("uid=5", "uid=")},
    };
    // Two cases miss the limit by one: 65536 is one past the largest port, 4294967296 one past the
    // largest 32-bit uid.
    for (const auto& c : cases) EXPECT_FALSE(ParseEntry(c.text).has_value()) << c.what;
}

TEST(ChannelDirectory, PublishedEntriesAreFoundAndRemoved) {
    testsupport::RuntimeEnvironment env;
    ChannelDirectory directory("class room/../1");
    ASSERT_TRUE(directory.valid());
    // The channel name stays inside the runtime folder, which only the user may enter.
    EXPECT_EQ(directory.folder().rfind(env.runtimeDir() + "/ketu/rtc/", 0), 0u);
    // The prefix check alone would also accept ".../ketu/rtc/class room/../1", which leads out of
    // the channel's own folder.
    EXPECT_EQ(directory.folder().find("/../"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(directory.folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_TRUE(directory.Publish(Sample(11, getpid())));
    ASSERT_TRUE(directory.Publish(Sample(12, getpid())));
    auto entries = directory.Scan();
    ASSERT_EQ(entries.size(), 2u);
    std::sort(entries.begin(), entries.end(),
              [](const ChannelEntry& a, const ChannelEntry& b) { return a.uid < b.uid; });
    EXPECT_TRUE(entries[0] == Sample(11, getpid()));

    // Another channel sees none of them.
    EXPECT_TRUE(ChannelDirectory("other").Scan().empty());

    directory.Remove(11);
    entries = directory.Scan();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].uid, 12u);
}

TEST(ChannelDirectory, EntryOfADeadProcessIsStaleAndRemoved) {
    testsupport::RuntimeEnvironment env;
    ChannelDirectory directory("c");
    testsupport::ChildProcess child;
    ASSERT_TRUE(child.Fork([] { return 0; }));
    const pid_t dead = child.pid();
    // Waiting reaps the child. Until then its pid would still exist as a zombie and could pass for
    // a live process.
    ASSERT_EQ(child.Wait(std::chrono::seconds(20)), 0);

    ASSERT_TRUE(directory.Publish(Sample(21, dead)));
    ASSERT_TRUE(directory.Publish(Sample(22, getpid())));
    std::vector<uint32_t> stale;
    const auto entries = directory.Scan(&stale);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].uid, 22u);
    // The braces make a list holding the uid 21, not 21 zeros. Scan both reports the stale entry
    // and deletes its file, which is named after the uid.
    EXPECT_EQ(stale, std::vector<uint32_t>{21});
    EXPECT_FALSE(testsupport::FileExists(directory.folder() + "/21"));
}

TEST(ChannelDirectory, IgnoresFilesThatAreNoEntries) {
    testsupport::RuntimeEnvironment env;
    ChannelDirectory directory("c");
    // A half-written entry, an entry under another uid's name and a temporary file.
    const std::string folder = directory.folder();
    // The second and third files hold complete entries of a live process, so only their names
    // speak against them: 32 contains uid 33, and 34 carries a suffix.
    FILE* f = std::fopen((folder + "/31").c_str(), "w");
    std::fputs("uid=31\npid=1\n", f);
    std::fclose(f);
    f = std::fopen((folder + "/32").c_str(), "w");
    std::fputs(FormatEntry(Sample(33, getpid())).c_str(), f);
    std::fclose(f);
    f = std::fopen((folder + "/34.tmp77").c_str(), "w");
    std::fputs(FormatEntry(Sample(34, getpid())).c_str(), f);
    std::fclose(f);
    EXPECT_TRUE(directory.Scan().empty());
}

}  // namespace
