/*
 * Redirects standard output or standard error into a file in a temporary directory, at descriptor
 * level, so writes that bypass stdio are caught too. The constructor keeps a duplicate of the
 * original descriptor in saved_, and a non-negative saved_ marks the capture as active for
 * Restore(), Text() and Lines(). Each query rereads the whole file, so the waiting methods can
 * simply poll until the output they look for has come.
 */
#include "testsupport/OutputCapture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

namespace {

void Flush(int fd) {
    std::fflush(fd == STDERR_FILENO ? stderr : stdout);
}

}  // namespace

OutputCapture::OutputCapture(Stream stream)
    : fd_(stream == Stream::Stderr ? STDERR_FILENO : STDOUT_FILENO),
      path_(dir_.file("output.txt")) {
    // Text buffered earlier belongs to the old target; unflushed, it would land in the file.
    Flush(fd_);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) return;
    saved_ = ::dup(fd_);
    ::dup2(file, fd_);
    ::close(file);
}

OutputCapture::~OutputCapture() {
    Restore();
    // The stream is back by now, so a failed test shows its captured output in the normal log.
    if (::testing::Test::HasFailure()) {
        const std::string captured = ReadFileBytes(path_);
        if (!captured.empty()) {
            FILE* out = fd_ == STDERR_FILENO ? stderr : stdout;
            std::fwrite(captured.data(), 1, captured.size(), out);
            std::fflush(out);
        }
    }
}

void OutputCapture::Restore() {
    if (saved_ < 0) return;
    // Must come before dup2: the buffered tail still has to go to the file, not to the restored
    // stream.
    Flush(fd_);
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
}

std::string OutputCapture::Text() const {
    if (saved_ >= 0) Flush(fd_);
    return ReadFileBytes(path_);
}

std::vector<std::string> OutputCapture::Lines() const {
    // With "one\ntwo" in the file this gives {"one"} during the capture, as "two" may still grow,
    // and {"one", "two"} after Restore().
    const std::string text = Text();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    // Nothing more comes once the stream is back: an unterminated rest is a line too.
    if (saved_ < 0 && start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

int OutputCapture::Count(const std::string& needle) const {
    return CountOf(Text(), needle);
}

bool OutputCapture::WaitFor(const std::string& needle, int count,
                            std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return Count(needle) >= count; }, timeout);
}

bool OutputCapture::WaitForLines(const std::function<bool(const std::vector<std::string>&)>& done,
                                 std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return done(Lines()); }, timeout);
}

int CountOf(const std::string& text, const std::string& needle) {
    // An empty needle matches without moving the search on, so the loop below would never end.
    if (needle.empty()) return 0;
    int count = 0;
    // Matches do not overlap: "aa" is found once in "aaa".
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace testsupport
