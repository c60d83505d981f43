#include "testsupport/BenchRun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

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

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace testsupport
