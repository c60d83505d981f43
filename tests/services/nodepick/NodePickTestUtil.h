// Helpers of the NodePick tests: captured standard output, isolated network namespaces and
// the check whether this process may send ICMP at all.
#pragma once

#include <functional>
#include <string>

namespace nodepicktest {

// Sends fd 1 to a temporary file while it lives; text() reads what was written so far. When the
// test has failed, the captured text is written out at the end (it holds gtest's messages).
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string text() const;
    // Waits (loosely bounded) until text() holds needle at least count times.
    bool WaitFor(const std::string& needle, int count, int timeoutMs) const;

private:
    int savedFd_ = -1;
    int fileFd_ = -1;
};

int CountOf(const std::string& haystack, const std::string& needle);

// True when a raw or a datagram ICMP socket can be opened.
bool IcmpAvailable();

struct ChildResult {
    int exitCode = -1;   // -1: did not end in time (then killed)
    std::string output;  // its standard output
};

// Runs fn in a forked child inside a fresh network namespace whose lo is up, plus a veth pair
// with 10.254.0.1/24 on v0: 10.254.0.2 never answers and no packet leaves the namespace.
// fn's result is the exit code; 77 means the namespace could not be made.
ChildResult RunInIsolatedNetwork(const std::function<int()>& fn, int timeoutMs);

constexpr int kNoNamespace = 77;
constexpr char kSilentAddress[] = "10.254.0.2";

}  // namespace nodepicktest
