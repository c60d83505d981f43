// Captures this process's standard output or standard error (the file descriptor, so also what
// worker threads and forked children print) into a file while it lives.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace testsupport {

class OutputCapture {
public:
    enum class Stream { Stdout, Stderr };

    explicit OutputCapture(Stream stream = Stream::Stdout);
    // Restores the stream. When the test has failed, the captured text is written to it (it
    // holds gtest's messages and the context of the failure).
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    bool ok() const { return saved_ >= 0; }

    // What was written so far.
    std::string Text() const;
    // The complete lines written so far (without their newline); after Restore() also an
    // unterminated last line.
    std::vector<std::string> Lines() const;
    int Count(const std::string& needle) const;

    // Waits until the text holds needle at least count times.
    bool WaitFor(const std::string& needle, int count = 1,
                 std::chrono::milliseconds timeout = kWaitTimeout) const;
    // Waits until the lines written so far satisfy done.
    bool WaitForLines(const std::function<bool(const std::vector<std::string>&)>& done,
                      std::chrono::milliseconds timeout = kWaitTimeout) const;

    // Gives the stream back early; the captured text stays readable.
    void Restore();

private:
    int fd_;
    TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

// How often needle occurs in text, without overlaps.
int CountOf(const std::string& text, const std::string& needle);

}  // namespace testsupport
