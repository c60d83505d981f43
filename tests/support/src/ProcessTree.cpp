/*
 * Finds, measures and ends processes by way of /proc and signals. Any process may vanish between
 * two steps, so a /proc file that cannot be read counts as a process that is gone or is passed
 * over. EndProcesses() can reap only children of the caller; BecomeSubreaper(), called beforehand,
 * makes orphaned descendants such children. DescendantsOf() supplies pid lists that fit both
 * UniqueResidentKb() and EndProcesses().
 */
#include "testsupport/ProcessTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>

#include "testsupport/Wait.h"

namespace testsupport {

namespace {

// Parent pid and state of a process from /proc/<pid>/stat; false when it is gone. The name in
// parentheses may hold blanks and parentheses itself, so fields count from the last ')'.
bool ReadStat(pid_t pid, pid_t* parent, char* state) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // For "12 (a) b) S 7 ..." the rest after the last ')' is " S 7 ...", giving state S and parent
    // 7.
    const size_t paren = line.rfind(')');
    if (paren == std::string::npos) return false;
    std::istringstream fields(line.substr(paren + 1));
    long ppid = 0;
    fields >> *state >> ppid;
    *parent = static_cast<pid_t>(ppid);
    return !fields.fail();
}

// Reaps pid when it is our child; true when it was reaped now.
bool ReapIfOurs(pid_t pid) {
    int status = 0;
    // WNOHANG gives 0 for a child that still runs and -1 for a process that is not our child, so
    // neither counts as reaped.
    return waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

// Descendants whose parent dies are handed to this process instead of init, which lets waitpid()
// collect them.
void BecomeSubreaper() {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

// A zombie counts as gone: it has ended and only waits to be reaped. Pids of zero or below are
// turned away first, because kill() would address process groups with them. Only ESRCH proves
// absence; a refusal for lack of permission means the process exists.
bool ProcessGone(pid_t pid) {
    if (pid <= 0) return true;
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    pid_t parent = 0;
    char state = 0;
    return !ReadStat(pid, &parent, &state) || state == 'Z';
}

std::vector<pid_t> DescendantsOf(pid_t root) {
    std::multimap<pid_t, pid_t> children;  // parent -> child
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            // Entries that are not processes, such as "self", turn into 0 and are dropped by the
            // pid > 0 test.
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            pid_t parent = 0;
            char state = 0;
            if (pid > 0 && ReadStat(pid, &parent, &state) && state != 'Z')
                children.emplace(parent, pid);
        }
        closedir(proc);
    }
    std::vector<pid_t> found;
    // Walks down from root, which is not part of the result. With 11 a child of 10 and 12 a child
    // of 11, root 10 yields {11, 12}. Children of a zombie are not reached through it, but they
    // have a new parent by then.
    std::vector<pid_t> open = {root};
    while (!open.empty()) {
        const pid_t parent = open.back();
        open.pop_back();
        const auto range = children.equal_range(parent);
        for (auto it = range.first; it != range.second; ++it) {
            found.push_back(it->second);
            open.push_back(it->second);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string ProcessNameOf(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Fills *memory only when a Pss line was read; otherwise the caller's values stay as they were.
bool ReadProcessMemory(pid_t pid, ProcessMemory* memory) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    ProcessMemory read;
    bool any = false;
    std::string line;
    // The first line names the range; then "Name:   value kB" lines.
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        std::string name;
        long value = 0;
        // Skips the range line, whose second field is the permissions and not a number.
        if (!(fields >> name >> value)) continue;
        if (name == "Pss:") {
            read.pssKb = value;
            any = true;
        } else if (name == "Rss:") {
            read.rssKb = value;
        } else if (name == "Private_Clean:" || name == "Private_Dirty:") {
            // Clean and dirty add up: 100 kB and 40 kB give 140.
            read.privateKb += value;
        }
    }
    if (!any) return false;
    *memory = read;
    return true;
}

// Counts distinct physical page frames, so a page shared by several processes counts once. Two
// processes that share 10 pages and have 5 more each use 20 frames, or 80 kB with 4096-byte pages.
// Gives -1 when the kernel hides frame numbers, since no sharing could be told then.
long UniqueResidentKb(const std::vector<pid_t>& pids) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    constexpr std::uint64_t kPresent = 1ull << 63;
    constexpr std::uint64_t kFrameMask = (1ull << 55) - 1;
    std::unordered_set<std::uint64_t> frames;
    for (const pid_t pid : pids) {
        // Only the mappings with resident pages: Chromium reserves gigabytes it never touches.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
        std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
        std::string line;
        std::uint64_t start = 0, end = 0;
        while (std::getline(smaps, line)) {
            std::istringstream fields(line);
            std::string first;
            fields >> first;
            if (first.empty()) continue;
            // A mapping starts with its "start-end" line in hex; the "Name:" lines after it
            // describe that mapping, so Rss belongs to the range read last.
            if (first.back() != ':') {
                const size_t dash = first.find('-');
                if (dash == std::string::npos) continue;
                start = std::stoull(first.substr(0, dash), nullptr, 16);
                end = std::stoull(first.substr(dash + 1), nullptr, 16);
            } else if (first == "Rss:") {
                long kb = 0;
                if (fields >> kb && kb > 0) ranges.emplace_back(start, end);
            }
        }
        const int pagemap = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY);
        if (pagemap < 0) continue;  // gone meanwhile
        std::vector<std::uint64_t> entries;
        bool hidden = false;
        for (const auto& [from, to] : ranges) {
            entries.resize(static_cast<size_t>((to - from) / pageSize));
            // The pagemap has one 8-byte entry per page: address 0x10000 with 4096-byte pages is
            // page 16, at offset 128.
            const ssize_t bytes =
                pread(pagemap, entries.data(), entries.size() * sizeof(std::uint64_t),
                      static_cast<off_t>(from / pageSize * sizeof(std::uint64_t)));
            // A failed read gives -1, and -1 / 8 is 0, so the loop does not run.
            for (ssize_t i = 0; i < bytes / static_cast<ssize_t>(sizeof(std::uint64_t)); ++i) {
                const std::uint64_t entry = entries[static_cast<size_t>(i)];
                if (!(entry & kPresent)) continue;
                if ((entry & kFrameMask) == 0) hidden = true;
                frames.insert(entry & kFrameMask);
            }
        }
        close(pagemap);
        if (hidden) return -1;
    }
    return static_cast<long>(frames.size()) * (pageSize / 1024);
}

// Asks with SIGTERM, waits up to grace, then sends SIGKILL to what is left and waits up to ten
// seconds more. True means that no listed process is running.
bool EndProcesses(const std::vector<pid_t>& pids, std::chrono::milliseconds grace) {
    for (const pid_t pid : pids)
        if (!ProcessGone(pid)) kill(pid, SIGTERM);
    auto allGone = [&] {
        bool gone = true;
        // Goes through the whole list even when one still runs, so each pass reaps all children
        // that have ended.
        for (const pid_t pid : pids) {
            ReapIfOurs(pid);
            gone = ProcessGone(pid) && gone;
        }
        return gone;
    };
    if (WaitUntil(allGone, grace, std::chrono::milliseconds(10))) return true;
    for (const pid_t pid : pids)
        if (!ProcessGone(pid)) kill(pid, SIGKILL);
    const bool gone = WaitUntil(allGone, std::chrono::seconds(10), std::chrono::milliseconds(10));
    // Zombies that became ours late are reaped on this last look.
    for (const pid_t pid : pids) ReapIfOurs(pid);
    return gone;
}

}  // namespace testsupport
