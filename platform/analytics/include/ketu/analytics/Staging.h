// The staging file: one record per line. It is outside input (anyone may edit it), so lines
// are checked before they go into a batch.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace ketu::analytics {

// A longer line is skipped rather than held in memory.
constexpr size_t kMaxStagedLineBytes = 1024 * 1024;

// A line that may join a batch: it begins with "{", ends with "}" and is one well-formed JSON
// object in UTF-8.
bool IsStagedRecord(std::string_view line);

// Splits staging text fed in pieces into its record lines, keeping the newest `room` of them
// (the oldest are dropped). Line ends are "\n" or "\r\n"; a last line without one counts.
class StagingParser {
public:
    explicit StagingParser(size_t room) : room_(room) {}

    void Feed(std::string_view chunk);
    // Ends the text and hands over the kept records, oldest first.
    std::deque<std::string> Finish();

    size_t rejected() const { return rejected_; }  // lines that were not records
    size_t dropped() const { return dropped_; }    // records beyond the room

private:
    void EndLine();

    size_t room_;
    std::string line_;
    bool lineTooLong_ = false;
    std::deque<std::string> records_;
    size_t rejected_ = 0;
    size_t dropped_ = 0;
};

// Reads up to `room` records from the file (the newest ones); empty when it can't be read.
std::deque<std::string> ReadStagingFile(const std::string& path, size_t room);
// Cuts the file to zero length when it exists.
bool EmptyStagingFile(const std::string& path);
// Replaces the file's contents with the records, one per line (through a temporary file and
// a rename, so that a crash leaves either the old or the new contents).
bool WriteStagingFile(const std::string& path, const std::deque<std::string>& records);

}  // namespace ketu::analytics
