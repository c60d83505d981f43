// Timing of downloads in child processes for the benchmarks: each download runs in a process of
// its own, timed from start to exit, so that both sides of a comparison pay for process start
// and teardown.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"  // FileSizeOf

namespace testsupport {

struct TimedRun {
    double seconds = 0;  // child start to exit
    bool ok = false;     // exit code 0 and the file has the expected size
};

// Removes file, then runs download in a forked child (its result is the exit code) and waits up
// to five minutes for it; ok when it exits with 0 and file then holds size bytes.
TimedRun TimeChildDownload(const std::function<int()>& download, const std::string& file,
                           long long size);

// The same for `curl -s -o FILE URL`.
TimedRun TimeCurlDownload(const std::string& url, const std::string& file, long long size);

// Median of the values; 0 for none.
double Median(std::vector<double> values);

}  // namespace testsupport
