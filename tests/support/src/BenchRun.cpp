/*
 * Measures downloads and digests in child processes, so that each run yields its own elapsed time
 * and peak memory. The helpers share one path: read the clock, start a ChildProcess, wait up to
 * five minutes for it, then read the clock again and ask the child for its peak. PairedRounds
 * gathers such figures as pairs, ours beside an anchor's, and its summaries compare medians so
 * that one slow round hardly moves the result. RunEachSize is the frame of a benchmark program: it
 * reads the arguments, starts the local server and calls the given run for one size after another.
 */
#include "testsupport/BenchRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>

#include "testsupport/ChildProcess.h"
#include "testsupport/LocalHttpServer.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Times child from start() to its exit.
TimedRun TimeChild(const std::function<bool(ChildProcess&)>& start, const std::string& file,
                   long long size) {
    TimedRun run;
    ChildProcess child;
    // A leftover from an earlier round could pass the size check below although this child wrote
    // nothing, so it goes before the clock starts.
    std::remove(file.c_str());
    const auto begin = Clock::now();
    if (!start(child)) return run;
    const int exitCode = child.Wait(std::chrono::minutes(5));
    // The time includes process start-up and, because Wait polls, up to about one poll step after
    // the real exit.
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // A child that timed out or was killed has a non-zero code here, so a file of the right size
    // alone does not count as success.
    run.ok = exitCode == 0 && FileSizeOf(file) == size;
    // The peak is filled in when Wait reaps the child, so it has to be read after Wait.
    run.peakKb = child.peakKb();
    return run;
}

}  // namespace

TimedRun TimeChildDownload(const std::function<int()>& download, const std::string& file,
                           long long size) {
    return TimeChild([&](ChildProcess& child) { return child.Fork(download); }, file, size);
}

TimedRun TimeCurlDownload(const std::string& url, const std::string& file, long long size) {
    return TimeChild(
        [&](ChildProcess& child) {
            // Nothing reads the child's stdout pipe here; -o sends the body to the file and -s
            // keeps the progress output away.
            return child.Start({"curl", "-s", "-o", file, url});
        },
        file, size);
}

TimedDigest TimeChildDigest(const std::function<std::string()>& digest,
                            const std::string& reportFile) {
    // The forked child works on a copy of this process's memory, so its digest cannot come back
    // through a variable; it travels through reportFile.
    TimedDigest run;
    std::remove(reportFile.c_str());
    ChildProcess child;
    const auto begin = Clock::now();
    const bool started = child.Fork([&]() -> int {
        const std::string text = digest();
        std::ofstream(reportFile) << text << "\n";
        // An empty digest becomes exit code 1, and the parent then leaves run.digest alone.
        return text.empty() ? 1 : 0;
    });
    if (!started) return run;
    const int exitCode = child.Wait(std::chrono::minutes(5));
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    run.peakKb = child.peakKb();
    // Reading with >> stops at white space, which drops the newline the child wrote.
    if (exitCode == 0) std::ifstream(reportFile) >> run.digest;
    return run;
}

TimedDigest TimeMd5sum(const std::string& file) {
    TimedDigest run;
    ChildProcess child;
    const auto begin = Clock::now();
    if (!child.Start({"md5sum", file})) return run;
    std::string line;
    child.ReadLine(line, std::chrono::minutes(5));
    const int exitCode = child.Wait(std::chrono::minutes(5));
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    run.peakKb = child.peakKb();
    // md5sum prints 32 hex digits and then the file name; only the digits are kept.
    if (exitCode == 0) run.digest = line.substr(0, 32);
    return run;
}

int RunEachSize(int argc, char** argv, const SizeRun& run) {
    // The first argument is the number of rounds. Text that is no number reads as 0 and is raised
    // to 1; without the argument there are 5 rounds.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<long long> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty()) sizes = {100, 1000};

    auto server = LocalHttpServer::Start();
    if (!server) {
        std::fprintf(stderr, "local test server did not start\n");
        // Exit code 2 means the server did not start, 1 that a run failed; the first failing size
        // ends the loop.
        return 2;
    }
    TempDir dir;
    for (const long long megabytes : sizes)
        if (!run(*server, dir, rounds, megabytes)) return 1;
    return 0;
}

// Works on its own copy, since sorting would otherwise disturb the round order. For {3, 1, 2} the
// result is 2; for {1, 2, 3, 10} it is (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

PairedRounds::PairedRounds(std::string label, std::string anchor, std::string unit)
    : label_(std::move(label)), anchor_(std::move(anchor)), unit_(std::move(unit)) {}

void PairedRounds::Add(double oursSeconds, long oursPeakKb, double anchorSeconds,
                       long anchorPeakKb) {
    ours_.push_back(oursSeconds);
    anchors_.push_back(anchorSeconds);
    // Peaks keep the largest value over all rounds, unlike times, which are reduced to medians.
    oursPeakKb_ = std::max(oursPeakKb_, oursPeakKb);
    anchorPeakKb_ = std::max(anchorPeakKb_, anchorPeakKb);
    const char* unit = unit_.c_str();
    // Zero on both sides stands for figures without memory, so the peak columns are left out.
    if (oursPeakKb == 0 && anchorPeakKb == 0) {
        std::printf("%s round %zu: ours %.3f %s  %s %.3f %s\n", label_.c_str(), ours_.size(),
                    oursSeconds, unit, anchor_.c_str(), anchorSeconds, unit);
    } else {
        std::printf("%s round %zu: ours %.3f %s (peak %ld kB)  %s %.3f %s (peak %ld kB)\n",
                    label_.c_str(), ours_.size(), oursSeconds, unit, oursPeakKb, anchor_.c_str(),
                    anchorSeconds, unit, anchorPeakKb);
    }
    std::fflush(stdout);
}

void PairedRounds::PrintRatioSummary(const char* target) const {
    const double ours = Median(ours_), anchor = Median(anchors_);
    std::printf("%s, %zu rounds, medians: ours %.3f %s, %s %.3f %s\n", label_.c_str(), ours_.size(),
                ours, unit_.c_str(), anchor_.c_str(), anchor, unit_.c_str());
    std::printf("%s ratio ours/%s: %.3f (target %s)\n", label_.c_str(), anchor_.c_str(),
                anchor > 0 ? ours / anchor : 0.0, target);
    std::fflush(stdout);
}

void PairedRounds::PrintSummary(long long bytes, const char* speedTarget,
                                const char* rssTarget) const {
    const char* label = label_.c_str();
    const char* anchor = anchor_.c_str();
    // Megabytes are decimal: 100000000 bytes in 0.5 s print as 200.0 MB/s.
    const double mb = static_cast<double>(bytes) / 1e6;
    const double oursTime = Median(ours_), anchorTime = Median(anchors_);
    std::printf("%s, %zu rounds, medians: ours %.3f s (%.1f MB/s), %s %.3f s (%.1f MB/s)\n", label,
                ours_.size(), oursTime, mb / oursTime, anchor, anchorTime, mb / anchorTime);
    // Speed is the inverse of time, so the anchor's time is on top: 2 s against our 1 s gives
    // 2.00x, and more than 1 means ours is faster. PrintRatioSummary divides the other way round.
    std::printf("%s ratio ours/%s speed: %.2fx (target %s)\n", label, anchor, anchorTime / oursTime,
                speedTarget);
    std::printf("%s peak RSS: ours %ld kB, %s %ld kB", label, oursPeakKb_, anchor, anchorPeakKb_);
    // Without a target only the two peaks are printed, not their ratio.
    if (rssTarget != nullptr) {
        std::printf(" (ours/%s %.2f, target %s)", anchor,
                    anchorPeakKb_ > 0 ? static_cast<double>(oursPeakKb_) / anchorPeakKb_ : 0.0,
                    rssTarget);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace testsupport
