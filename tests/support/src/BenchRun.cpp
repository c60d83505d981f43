#include "testsupport/BenchRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>

#include "testsupport/ChildProcess.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Times child from start() to its exit.
TimedRun TimeChild(const std::function<bool(ChildProcess&)>& start, const std::string& file,
                   long long size) {
    TimedRun run;
    ChildProcess child;
    std::remove(file.c_str());
    const auto begin = Clock::now();
    if (!start(child)) return run;
    const int exitCode = child.Wait(std::chrono::minutes(5));
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    run.ok = exitCode == 0 && FileSizeOf(file) == size;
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
            return child.Start({"curl", "-s", "-o", file, url});
        },
        file, size);
}

TimedDigest TimeChildDigest(const std::function<std::string()>& digest,
                            const std::string& reportFile) {
    TimedDigest run;
    std::remove(reportFile.c_str());
    ChildProcess child;
    const auto begin = Clock::now();
    const bool started = child.Fork([&]() -> int {
        const std::string text = digest();
        std::ofstream(reportFile) << text << "\n";
        return text.empty() ? 1 : 0;
    });
    if (!started) return run;
    const int exitCode = child.Wait(std::chrono::minutes(5));
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    run.peakKb = child.peakKb();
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
    if (exitCode == 0) run.digest = line.substr(0, 32);
    return run;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace testsupport
