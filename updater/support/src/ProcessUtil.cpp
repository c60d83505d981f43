#include "ketuupdate/ProcessUtil.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <thread>

#include "ketu/os/object_names.h"
#include "ketu/os/process.h"
#include "ketu/os/special_folders.h"
#include "ketuupdate/Md5.h"

namespace ketuupdate {

namespace {

// Longest encoded name kept as it is; longer ones end in the MD5 of the whole name.
constexpr std::size_t kMaxEncodedName = 160;

std::string EncodeName(const std::string& name) {
    std::string out = ketu::os::EncodeObjectName(name);
    if (out.size() > kMaxEncodedName)
        out = out.substr(0, kMaxEncodedName - 33) + "~" + Md5Hex(name);
    return out;
}

// Descriptors of the names this process took: they stay open (and locked) until it ends.
std::mutex& HeldMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, int>& HeldNames() {
    static auto* held = new std::map<std::string, int>();  // never freed: lives with the process
    return *held;
}

enum class Probe { Free, Held, Error };

// Tries the lock without waiting; a free lock is taken (LOCK_EX) or released again (LOCK_SH).
Probe TryLock(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return Probe::Free;
        if (errno == EINTR) continue;
        return errno == EWOULDBLOCK ? Probe::Held : Probe::Error;
    }
}

}  // namespace

std::string NamedMutexPath(const std::string& name) {
    const std::string folder = ketu::os::RuntimeFolder();
    if (folder.empty() || name.empty()) return std::string();
    return folder + "/mutex." + EncodeName(name) + ".lock";
}

bool NamedMutexGuard(const std::string& name, bool create) {
    const std::string path = NamedMutexPath(name);
    if (!create) {
        if (path.empty()) return true;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return true;  // never created, or cleaned away: nobody holds it
        const Probe probe = TryLock(fd, LOCK_SH);
        ::close(fd);  // also drops the shared lock of the probe
        return probe != Probe::Held;
    }

    if (path.empty()) return false;
    std::lock_guard<std::mutex> guard(HeldMutex());
    if (HeldNames().count(path) != 0) return false;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // An open-mode probe holds a shared lock for a moment; a few short retries keep it from
    // looking like a holder.
    Probe probe = Probe::Error;
    for (int attempt = 0; attempt < 5; ++attempt) {
        probe = TryLock(fd, LOCK_EX);
        if (probe != Probe::Held) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (probe != Probe::Free) {
        ::close(fd);
        return false;
    }
    HeldNames()[path] = fd;
    return true;
}

bool IsProcessAlive(std::int64_t pid) {
    // kill() with 0 or a negative id would address process groups; pid_t is narrower.
    if (pid <= 0 || pid > INT_MAX) return false;
    return ketu::os::IsProcessAlive(static_cast<pid_t>(pid));
}

}  // namespace ketuupdate
