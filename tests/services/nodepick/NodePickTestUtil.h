// Helpers of the NodePick tests: isolated network namespaces and the check whether this process
// may send ICMP at all. Captured output and waits come from the test support.
#pragma once

#include <functional>
#include <string>

#include "testsupport/OutputCapture.h"
#include "testsupport/Wait.h"

namespace testsupport {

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

}  // namespace testsupport
