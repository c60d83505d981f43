// Waiting on a condition with a deadline: the one polling loop of the tests. Tests on a busy
// machine (parallel, sanitizers) wait on the event itself with a generous deadline, never on a
// guessed sleep.
#pragma once

#include <chrono>
#include <functional>

namespace testsupport {

// Deadline for waits that have no reason to pick their own.
constexpr std::chrono::milliseconds kWaitTimeout{20000};

// Polls condition until it holds (true) or timeout has passed (false; the condition is asked
// once more at the deadline).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kWaitTimeout,
               std::chrono::microseconds poll = std::chrono::milliseconds(5));

}  // namespace testsupport
