/*
 * Starts a probe process with pipes on its standard input and output, and keeps track of that
 * process and of the updater whose pid it reports. Start has to come first: it opens the pipes,
 * spawns the probe and sets the pids the other methods depend on. ReadMore appends each complete
 * output line to history_, which WaitForLine and Command walk with separate cursors and
 * WaitForUpdaterExit scans as a whole. The reaped flags record that a process has ended, so that
 * no signal goes to a pid the kernel may have reused.
 */
#include "probe_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <cerrno>
#include <cstring>
#include <thread>

#include "testsupport/ChildProcess.h"
#include "testsupport/Wait.h"

extern char** environ;

namespace testsupport {

namespace {

// Waits for one of our children; exit code, or -1 on time-out or when it is not ours.
int WaitChild(pid_t pid, std::chrono::milliseconds timeout, bool* reaped) {
    int code = -1;
    // WNOHANG keeps each look short, so the timeout holds even for a child that never ends. A
    // result of 0 means it still runs and the poll goes on; an error such as ECHILD ends the wait
    // at once and leaves code at -1.
    WaitUntil(
        [&] {
            int status = 0;
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                *reaped = true;
                code = ExitCodeOf(status);
                return true;
            }
            return r < 0 && errno != EINTR;
        },
        timeout, std::chrono::milliseconds(10));
    return code;
}

}  // namespace

ProbeSession::~ProbeSession() {
    // The probe goes first: while it lives the updater is its child, and waitpid here would fail
    // for it. KillProbe or Quit may have reaped the probe already, and then its pid must not be
    // signalled again.
    if (probe_pid_ > 0 && !probe_reaped_) {
        kill(probe_pid_, SIGKILL);
        WaitChild(probe_pid_, std::chrono::seconds(10), &probe_reaped_);
    }
    if (updater_pid_ > 0 && !updater_reaped_) {
        if (!ProcessGone(updater_pid_)) {
            kill(updater_pid_, SIGKILL);
        }
        // Ours once the probe is gone; give the kernel a moment to hand it over.
        WaitChild(updater_pid_, std::chrono::seconds(10), &updater_reaped_);
    }
    if (to_probe_ >= 0) {
        close(to_probe_);
    }
    if (from_probe_ >= 0) {
        close(from_probe_);
    }
    // A Boost message queue outlives the processes that used it, so it has to be removed by name:
    // identity "x" gives "x_send" and "x_recv".
    if (!options_.identity.empty()) {
        boost::interprocess::message_queue::remove((options_.identity + "_send").c_str());
        boost::interprocess::message_queue::remove((options_.identity + "_recv").c_str());
    }
}

bool ProbeSession::Start(const Options& options, std::chrono::milliseconds timeout) {
    // Kept before the first early return, because the destructor takes the queue names from it
    // even after a failed start.
    options_ = options;
    int in_pipe[2];
    int out_pipe[2];
    // Without close-on-exec the probe would inherit the write end of its own standard input, and
    // closing to_probe_ in Quit would never reach it as an end of file.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        error_ = "pipe";
        return false;
    }
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        close(in_pipe[0]);
        close(in_pipe[1]);
        error_ = "pipe";
        return false;
    }
    std::vector<std::string> args = {options.probe_path,
                                     "--updater=" + options.updater_path,
                                     "--identity=" + options.identity,
                                     "--mid=e2e-machine",
                                     "--version=1.0.0",
                                     "--sensors=" + options.sensors};
    if (!options.updater_log.empty()) {
        args.push_back("--updater-log=" + options.updater_log);
    }
    if (options.debug) {
        args.push_back("--debug");
    }
    if (!options.answer_heartbeats) {
        args.push_back("--no-heartbeat-answer");
    }
    if (options.started_after_register) {
        args.push_back("--started-after-register");
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> env;
    // An inherited entry gives way to one of the same key in options.environment, so that the
    // probe does not get both: A=1 here and A=2 in the options leave just A=2.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (options.environment.count(key) == 0) {
            env.push_back(entry);
        }
    }
    for (const auto& [key, value] : options.environment) {
        env.push_back(key + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, options.probe_path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends must be closed here: as long as this process held out_pipe[1], reading
    // would never report the end of the probe's output.
    close(in_pipe[0]);
    close(out_pipe[1]);
    to_probe_ = in_pipe[1];
    from_probe_ = out_pipe[0];
    if (rc != 0) {
        error_ = std::string("spawn probe: ") + std::strerror(rc);
        return false;
    }
    probe_pid_ = pid;
    // The updater's events come from the probe's receive thread and may precede its "started"
    // line ("registered" does on a busy machine): look for it without passing them over, so
    // that WaitForLine still finds them.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    size_t looked_at = 0;
    const ProbeLine* started = nullptr;
    while (started == nullptr) {
        for (; looked_at < history_.size() && started == nullptr; ++looked_at) {
            if (history_[looked_at].text.compare(0, 8, "started ") == 0) {
                started = &history_[looked_at];
            }
        }
        if (started == nullptr && !ReadMore(deadline)) {
            error_ = "no started line";
            for (const ProbeLine& l : history_) {
                error_ += "; " + l.text;
            }
            return false;
        }
    }
    // The pid is the last word of the line: "started 4711" gives 4711. Without a number there atoi
    // gives 0 and Start returns false.
    const size_t space = started->text.rfind(' ');
    updater_pid_ = static_cast<pid_t>(std::atoi(started->text.c_str() + space + 1));
    return updater_pid_ > 0;
}

bool ProbeSession::Send(const std::string& command) {
    if (to_probe_ < 0) {
        return false;
    }
    const std::string line = command + "\n";
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = write(to_probe_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Does one poll and one read, so true means that bytes came, not that a line is complete. After a
// time-out from_probe_ stays open; at the end of output it becomes -1, which is how callers tell
// the two apart.
bool ProbeSession::ReadMore(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || from_probe_ < 0) {
        return false;
    }
    pollfd p{from_probe_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return false;
    }
    char chunk[8192];
    const ssize_t n = read(from_probe_, chunk, sizeof(chunk));
    if (n <= 0) {
        close(from_probe_);
        from_probe_ = -1;
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    buffer_.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // A chunk may end inside a line: "ok a", a newline and "ev" add "ok a" to the history and keep
    // "ev" in buffer_ for the next read. Lines completed by one read share its time stamp.
    while ((nl = buffer_.find('\n')) != std::string::npos) {
        history_.push_back(ProbeLine{now, buffer_.substr(0, nl)});
        buffer_.erase(0, nl + 1);
    }
    return true;
}

bool ProbeSession::WaitForLine(const std::string& prefix, std::chrono::milliseconds timeout,
                               ProbeLine* line) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (next_line_ < history_.size()) {
            // The cursor moves past a line whether it matches or not, so lines must be awaited in
            // the order they arrive; a skipped one is still found by LinesWithPrefix.
            const ProbeLine& candidate = history_[next_line_++];
            if (candidate.text.compare(0, prefix.size(), prefix) == 0) {
                if (line != nullptr) {
                    *line = candidate;
                }
                return true;
            }
        }
        if (!ReadMore(deadline)) {
            if (std::chrono::steady_clock::now() >= deadline || from_probe_ < 0) {
                return false;
            }
        }
    }
}

bool ProbeSession::Command(const std::string& command, std::chrono::milliseconds timeout) {
    const std::string verb = command.substr(0, command.find(' '));
    if (!Send(command)) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Answers have a cursor of their own, so that events stay for WaitForLine.
        while (answer_line_ < history_.size()) {
            const std::string& text = history_[answer_line_++].text;
            // For "stop" both "ok stop" and "ok stop 1" match, but "ok stopped" does not. The 4
            // counts "ok " and the closing space, the 7 below counts "error " and its space.
            if (text == "ok " + verb || text.compare(0, verb.size() + 4, "ok " + verb + " ") == 0) {
                return true;
            }
            if (text.compare(0, verb.size() + 7, "error " + verb + " ") == 0) {
                error_ = text;
                return false;
            }
        }
        if (!ReadMore(deadline) &&
            (std::chrono::steady_clock::now() >= deadline || from_probe_ < 0)) {
            return false;
        }
    }
}

std::vector<ProbeLine> ProbeSession::LinesWithPrefix(const std::string& prefix) const {
    std::vector<ProbeLine> lines;
    for (const ProbeLine& l : history_) {
        if (l.text.compare(0, prefix.size(), prefix) == 0) {
            lines.push_back(l);
        }
    }
    return lines;
}

int ProbeSession::Quit(std::chrono::milliseconds timeout) {
    Send("quit");
    if (to_probe_ >= 0) {
        close(to_probe_);
        to_probe_ = -1;
    }
    // Keep its remaining lines ("stopped", a late event) in the history.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Reads until the output ends or the time runs out; a probe blocked on a full pipe could not
    // exit.
    while (ReadMore(deadline)) {
    }
    if (probe_pid_ <= 0 || probe_reaped_) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return WaitChild(probe_pid_, std::max(left, std::chrono::milliseconds(100)), &probe_reaped_);
}

void ProbeSession::KillProbe() {
    if (probe_pid_ > 0 && !probe_reaped_) {
        kill(probe_pid_, SIGKILL);
        WaitChild(probe_pid_, std::chrono::seconds(10), &probe_reaped_);
    }
}

int ProbeSession::WaitForUpdaterExit(std::chrono::milliseconds timeout) {
    if (updater_pid_ <= 0) {
        return -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // waitpid fails while the updater is the probe's child; once the probe has gone and the
        // updater has passed to this process, its exit status is collected here.
        if (!updater_reaped_) {
            int status = 0;
            if (waitpid(updater_pid_, &status, WNOHANG) == updater_pid_) {
                updater_reaped_ = true;
                updater_code_ = ExitCodeOf(status);
            }
        }
        // While the probe lives, KetuUpdate is its child and the probe reports the exit.
        for (const ProbeLine& l : history_) {
            if (l.text.compare(0, 15, "updater-exited ") == 0) {
                updater_reaped_ = true;
                updater_code_ = std::atoi(l.text.c_str() + 15);
            }
        }
        if (updater_reaped_) {
            return updater_code_;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return -1;
        }
        // Reads in slices of at most 20 ms so that waitpid above gets its turn. With the output
        // closed ReadMore returns at once, and the sleep keeps the loop from spinning.
        if (from_probe_ >= 0) {
            ReadMore(std::min(deadline, now + std::chrono::milliseconds(20)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

bool ProbeSession::UpdaterAlive() const {
    return !updater_reaped_ && !ProcessGone(updater_pid_);
}

}  // namespace testsupport
