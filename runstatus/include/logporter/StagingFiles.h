// The analytics kit's staging files in SensorsFolder(): one per run, named by the run's start
// time ("1700000000", or "1700000000-1" for a second run of that second). A run holds an
// exclusive lock on its own file while it lives, so that other runs leave it alone; files
// nobody holds are earlier runs' records, which the next run takes over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace logporter {

// Orders staging file names by start time, then by the number after "-"; false when name is
// not one (temporary files of the kit, anything else in the folder). *order gets the key.
struct StagingName {
    std::int64_t seconds = 0;
    std::int64_t index = 0;
    bool operator<(const StagingName& other) const {
        return seconds != other.seconds ? seconds < other.seconds : index < other.index;
    }
};
bool ParseStagingName(const std::string& name, StagingName* out);

class RunStaging {
public:
    RunStaging() = default;
    ~RunStaging();  // lets go of the lock (the file stays for the kit and the next run)
    RunStaging(const RunStaging&) = delete;
    RunStaging& operator=(const RunStaging&) = delete;

    // Makes this run's file in folder, named by the start time, and locks it. False when no
    // file could be made there (path() then names the file to use all the same).
    bool Claim(const std::string& folder, std::int64_t startSeconds);

    // Takes over the files of earlier runs that no live run holds, oldest first, as long as
    // their records fit in room (the oldest file is taken even when it holds more): their
    // records go into this run's file in that order, then the files are removed, empty ones
    // too. The count of records taken over.
    std::size_t AdoptEarlierRuns(std::size_t room);

    // At exit, after the kit wrote what it still holds: removes this run's file when it holds
    // no record.
    void RemoveIfEmpty();

    const std::string& path() const { return path_; }

private:
    std::string folder_;
    std::string path_;
    int fd_ = -1;
};

}  // namespace logporter
