// Helpers of the crash-handler tests: a private copy of KetuUpdate per test (its folder holds
// the crash folder, the sender's checkpoint and "accountinfo"), its log as it arrives, the
// multipart form the server received, and the processes to clean up.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/Wait.h"

namespace testsupport {

using Clock = std::chrono::steady_clock;

inline std::string BinaryDir() {
    const char* dir = std::getenv("KETU_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/bin";
}

// Copies bin/KetuUpdate into folder; the path of the copy, empty on failure.
inline std::string CopyProgram(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string target = folder + "/KetuUpdate";
    std::filesystem::copy_file(BinaryDir() + "/KetuUpdate", target,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return std::string();
    ::chmod(target.c_str(), 0755);
    return target;
}

// Pids of the processes running this program file.
inline std::vector<pid_t> ProcessesOf(const std::string& program) {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char target[PATH_MAX];
        const std::string link = std::string("/proc/") + entry->d_name + "/exe";
        const ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
        if (n <= 0) continue;
        if (std::string(target, static_cast<std::size_t>(n)) == program)
            pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return pids;
}

// Ends every process of the program (the detached crash-handlers a test left behind).
inline void KillProcessesOf(const std::string& program) {
    for (pid_t pid : ProcessesOf(program)) ::kill(pid, SIGKILL);
    WaitUntil([&] { return ProcessesOf(program).empty(); }, std::chrono::seconds(5));
}

// The output of a child as it arrives, with the moment each line was read.
class LogReader {
public:
    explicit LogReader(testsupport::ChildProcess* child) : child_(child) {}

    struct Line {
        std::string text;
        Clock::time_point at;
    };

    // Reads until a line contains pattern (lines already read count too, from index from);
    // the index of that line, or -1 on time-out or end of output.
    int WaitFor(const std::string& pattern, std::chrono::milliseconds timeout, int from = 0) {
        for (int i = from; i < static_cast<int>(lines_.size()); ++i)
            if (lines_[i].text.find(pattern) != std::string::npos) return i;
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || ended_) return -1;
            std::string text;
            if (!child_->ReadLine(text, left)) {
                ended_ = Clock::now() < deadline;
                return -1;
            }
            lines_.push_back({text, Clock::now()});
            if (text.find(pattern) != std::string::npos) return static_cast<int>(lines_.size()) - 1;
        }
    }

    // Reads to the end of the output (every writer closed it); false on time-out.
    bool ReadToEnd(std::chrono::milliseconds timeout) {
        WaitFor("\x01never\x01", timeout, static_cast<int>(lines_.size()));
        return ended_;
    }

    int Count(const std::string& pattern) const {
        int n = 0;
        for (const auto& line : lines_)
            if (line.text.find(pattern) != std::string::npos) ++n;
        return n;
    }

    const std::vector<Line>& lines() const { return lines_; }
    std::string Text() const {
        std::string all;
        for (const auto& line : lines_) all += line.text + "\n";
        return all;
    }

private:
    testsupport::ChildProcess* child_;
    std::vector<Line> lines_;
    bool ended_ = false;
};

struct FormPart {
    std::string filename;  // empty for a text field
    std::string value;
};

// The parts of a multipart/form-data request by name; empty when it is not one.
inline std::map<std::string, FormPart> ParseMultipart(const testsupport::RecordedRequest& r) {
    std::map<std::string, FormPart> parts;
    const std::string type = r.header("Content-Type");
    const std::size_t b = type.find("boundary=");
    if (type.find("multipart/form-data") == std::string::npos || b == std::string::npos)
        return parts;
    std::string boundary = type.substr(b + 9);
    if (!boundary.empty() && boundary.front() == '"')
        boundary = boundary.substr(1, boundary.find('"', 1) - 1);
    const std::string delimiter = "--" + boundary;
    std::size_t pos = r.body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        if (r.body.compare(pos, 2, "--") == 0) break;  // the closing delimiter
        pos += 2;                                      // CRLF after the delimiter
        const std::size_t headEnd = r.body.find("\r\n\r\n", pos);
        const std::size_t next = r.body.find("\r\n" + delimiter, pos);
        if (headEnd == std::string::npos || next == std::string::npos || headEnd > next) break;
        const std::string head = r.body.substr(pos, headEnd - pos);
        auto attribute = [&head](const std::string& key) {
            const std::size_t at = head.find(" " + key + "=\"");
            if (at == std::string::npos) return std::string();
            const std::size_t start = at + key.size() + 3;
            return head.substr(start, head.find('"', start) - start);
        };
        FormPart part;
        part.filename = attribute("filename");
        part.value = r.body.substr(headEnd + 4, next - headEnd - 4);
        parts[attribute("name")] = part;
        pos = next + 2;
    }
    return parts;
}

}  // namespace testsupport
