#include "NodePickTestUtil.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace testsupport {

bool IcmpAvailable() {
    int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (fd < 0) fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    if (fd < 0) return false;
    close(fd);
    return true;
}

ChildResult RunInIsolatedNetwork(const std::function<int()>& fn, int timeoutMs) {
    ChildResult result;
    TempDir dir;
    const std::string output = dir.file("stdout.txt");
    std::fflush(stdout);
    ChildProcess child;
    const bool started = child.Fork([&]() -> int {
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return kNoNamespace;
        dup2(fd, 1);
        close(fd);
        if (unshare(CLONE_NEWNET) != 0) return kNoNamespace;
        const int setup = std::system(
            "ip link set lo up && ip link add v0 type veth peer name v1 && "
            "ip addr add 10.254.0.1/24 dev v0 && ip link set v0 up && ip link set v1 up");
        if (setup != 0) return kNoNamespace;
        const int code = fn();
        std::fflush(stdout);
        return code;
    });
    if (!started) return result;
    result.exitCode = child.Wait(std::chrono::milliseconds(timeoutMs));
    if (result.exitCode < 0) {
        child.Kill();
        child.Wait(std::chrono::seconds(10));
    }
    result.output = ReadFileBytes(output);
    return result;
}

}  // namespace testsupport
