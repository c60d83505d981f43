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
    long peakKb = 0;     // the child's peak resident set (rusage)
};

// Removes file, then runs download in a forked child (its result is the exit code) and waits up
// to five minutes for it; ok when it exits with 0 and file then holds size bytes.
TimedRun TimeChildDownload(const std::function<int()>& download, const std::string& file,
                           long long size);

// The same for `curl -s -o FILE URL`.
TimedRun TimeCurlDownload(const std::string& url, const std::string& file, long long size);

struct TimedDigest {
    double seconds = 0;  // child start to exit
    std::string digest;  // empty when the child failed
    long peakKb = 0;     // the child's peak resident set (rusage)
};

// Runs digest in a forked child (it hands its text back through reportFile) and times it.
TimedDigest TimeChildDigest(const std::function<std::string()>& digest,
                            const std::string& reportFile);

// The same for `md5sum FILE`.
TimedDigest TimeMd5sum(const std::string& file);

class LocalHttpServer;

// The main of a benchmark called as `program [rounds=5] [megabytes...=100 1000]` over files the
// local test server serves: runs each size in turn, in one temporary folder, stopping at the
// first that fails. 0; 1 when a size failed; 2 when the server did not start.
using SizeRun = std::function<bool(LocalHttpServer& server, const TempDir& dir, int rounds,
                                   long long megabytes)>;
int RunEachSize(int argc, char** argv, const SizeRun& run);

// Median of the values; 0 for none.
double Median(std::vector<double> values);

// The counted rounds of one comparison, ours against an anchor program, with the lines that
// report them: each round as it is added, then medians, the speed ratio and the peaks.
class PairedRounds {
public:
    // label names the subject in every line ("100 MB"), anchor the other side ("curl"); unit is
    // what the figures of Add are in ("s", "MiB").
    PairedRounds(std::string label, std::string anchor, std::string unit = "s");

    // Peaks of 0 on both sides are left out of the round's line.
    void Add(double oursSeconds, long oursPeakKb, double anchorSeconds, long anchorPeakKb);
    // bytes is the size each side handled; rssTarget, when given, follows the peaks' ratio.
    void PrintSummary(long long bytes, const char* speedTarget, const char* rssTarget) const;
    // For a figure where less is better (a time, a size): the medians and ours / anchor.
    void PrintRatioSummary(const char* target) const;

private:
    std::string label_, anchor_, unit_;
    std::vector<double> ours_, anchors_;
    long oursPeakKb_ = 0, anchorPeakKb_ = 0;
};

}  // namespace testsupport
