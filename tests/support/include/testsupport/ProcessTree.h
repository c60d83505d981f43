// A program and the processes it starts, seen through /proc: its descendants, their memory, and
// how a test or benchmark ends them all.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// Makes this process the reaper of orphaned descendants, so that a helper a program started
// detached (or that outlives its parent) is still ours to see, to wait for and to end.
void BecomeSubreaper();

// A process that is gone or a zombie.
bool ProcessGone(pid_t pid);

// The living descendants of root (through the parent pid in /proc/<pid>/stat), root left out.
std::vector<pid_t> DescendantsOf(pid_t root);

// The process's name as the kernel keeps it (/proc/<pid>/comm, at most 15 characters); empty
// when it is gone.
std::string ProcessNameOf(pid_t pid);

// Memory of one process from /proc/<pid>/smaps_rollup, in kB.
struct ProcessMemory {
    long pssKb = 0;
    long rssKb = 0;
    long privateKb = 0;  // Private_Clean + Private_Dirty: what ending it would free
};

// false when the process is gone or its figures can't be read.
bool ReadProcessMemory(pid_t pid, ProcessMemory* memory);

// The resident pages of the processes together, each physical page counted once, in kB: what
// their PSS adds up to when nothing else maps the same pages (a library's pages count once,
// however many other programs of the machine share them). The page frames come from
// /proc/<pid>/pagemap, which shows them to root only: -1 without them.
long UniqueResidentKb(const std::vector<pid_t>& pids);

// Ends the processes: SIGTERM, SIGKILL to those still there after grace, and reaps those that
// are our children (directly or as their reaper). True when all are gone within grace + 10 s.
bool EndProcesses(const std::vector<pid_t>& pids,
                  std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace testsupport
