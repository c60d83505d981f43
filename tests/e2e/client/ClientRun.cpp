#include "ClientRun.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace fs = std::filesystem;

namespace testsupport {
namespace {

const std::string kSource = KETU_SOURCE_PATH;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

pid_t ParentOf(pid_t pid) {
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return state == "Z" ? -parent : parent;
}

std::vector<pid_t> AllProcesses() {
    std::vector<pid_t> pids;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = std::atoi(entry->d_name);
            if (pid > 0) pids.push_back(pid);
        }
        closedir(proc);
    }
    return pids;
}

bool DescendsFrom(pid_t pid, pid_t ancestor) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        pid = ParentOf(pid);
        if (pid < 0) pid = -pid;
        if (pid == ancestor) return true;
    }
    return false;
}

// One HTTP/1.0 request to 127.0.0.1; the body of a 2xx answer.
std::optional<std::string> PostLoopback(int port, const std::string& path,
                                        const std::string& body) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request =
            "POST " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" +
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char chunk[4096];
            for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) answer.append(chunk, n);
        }
    }
    close(fd);
    const auto end = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.", 0) != 0 || end == std::string::npos || answer[9] != '2')
        return std::nullopt;
    return answer.substr(end + 4);
}

}  // namespace

std::optional<std::string> SchoolRequest::cookie(const std::string& name) const {
    const auto found = headers.find("Cookie");
    if (found == headers.end()) return std::nullopt;
    std::istringstream items(found->second);
    for (std::string item; std::getline(items, item, ';');) {
        const auto start = item.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        item.erase(0, start);
        const auto eq = item.find('=');
        if (eq != std::string::npos && item.compare(0, eq, name) == 0) return item.substr(eq + 1);
    }
    return std::nullopt;
}

DemoSchool::~DemoSchool() {
    Stop();
}

bool DemoSchool::Start(const std::string& dir, const std::vector<std::string>& extraArgs) {
    std::vector<std::string> argv = {"python3", kSource + "/tools/demo-school/demo_school.py",
                                     "--dir", dir, "--exit-with-parent"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    if (!process_.Start(argv)) return false;
    for (std::string line; process_.ReadLine(line, std::chrono::seconds(60));) {
        if (line == "ready") return true;
        const auto eq = line.find('=');
        if (eq != std::string::npos) info_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return false;
}

void DemoSchool::Stop() {
    if (process_.pid() > 0) {
        kill(process_.pid(), SIGTERM);
        if (process_.Wait(std::chrono::seconds(30)) < 0) process_.Kill();
    }
}

std::string DemoSchool::info(const std::string& key) const {
    const auto found = info_.find(key);
    return found == info_.end() ? std::string() : found->second;
}

std::vector<SchoolRequest> DemoSchool::Requests() const {
    std::vector<SchoolRequest> out;
    for (const auto& line : SplitLines(ReadFileBytes(info("log")))) {
        const QJsonObject entry = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (entry.isEmpty()) continue;  // a line still being written
        SchoolRequest request;
        request.method = entry.value("method").toString().toStdString();
        request.path = entry.value("path").toString().toStdString();
        request.scheme = entry.value("scheme").toString().toStdString();
        request.body =
            QByteArray::fromBase64(entry.value("body").toString().toLatin1()).toStdString();
        for (const auto& pair : entry.value("headers").toArray()) {
            const QJsonArray nameValue = pair.toArray();
            request.headers[nameValue.at(0).toString().toStdString()] =
                nameValue.at(1).toString().toStdString();
        }
        out.push_back(std::move(request));
    }
    return out;
}

std::optional<SchoolRequest> DemoSchool::WaitForRequest(
    const std::function<bool(const SchoolRequest&)>& match,
    std::chrono::milliseconds timeout) const {
    std::optional<SchoolRequest> found;
    WaitUntil(
        [&] {
            for (auto& request : Requests()) {
                if (match(request)) {
                    found = std::move(request);
                    return true;
                }
            }
            return false;
        },
        timeout, std::chrono::milliseconds(50));
    return found;
}

std::optional<std::string> DemoSchool::Control(const std::string& name,
                                               const std::string& json) const {
    const std::string base = info("http");  // http://127.0.0.1:PORT
    const int port = std::atoi(base.substr(base.rfind(':') + 1).c_str());
    return PostLoopback(port, "/__control/" + name, json);
}

bool VirtualDisplay::Start() {
    if (!xvfb_.Start(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}))
        return false;
    std::string number;
    // Xvfb writes the display number once it accepts clients.
    if (!xvfb_.ReadLine(number, std::chrono::seconds(60)) || number.empty()) return false;
    name_ = ":" + number;
    display_ = std::make_unique<ScopedEnv>("DISPLAY", name_);
    return true;
}

int VirtualDisplay::Screen(const std::vector<std::string>& args, std::string* output) const {
    std::vector<std::string> argv = {"python3", kSource + "/tools/demo-school/screen.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tool;
    if (!tool.Start(argv)) return -1;
    std::string text;
    for (std::string line; tool.ReadLine(line, kClientStep);) text += line + "\n";
    if (output) *output = text;
    return tool.Wait(kClientStep);
}

std::vector<pid_t> ChildrenOfThisProcess() {
    std::vector<pid_t> children;
    for (const pid_t pid : AllProcesses()) {
        const pid_t parent = ParentOf(pid);
        if (parent == getpid() || parent == -getpid()) children.push_back(pid);
    }
    return children;
}

std::string CommandLineOf(pid_t pid) {
    std::string text = ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text) c = c == '\0' ? ' ' : c;
    return text;
}

ClientRun::ClientRun() {
    // What the client starts detached comes back to this process, to be ended with the run.
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

ClientRun::~ClientRun() {
    EndEverything();
}

bool ClientRun::StartSchool(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> args = {"--settings", env_.file("ketu.ini")};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    if (!school_.Start(env_.file("school"), args)) return false;
    // The updater of this run: its own copy, logging, installing into a folder of the run
    // (never into the build tree).
    fs::create_directories(env_.file("bin"));
    fs::create_directories(env_.file("app"));
    fs::copy_file(KETU_UPDATE_PATH, env_.file("bin/KetuUpdate"),
                  fs::copy_options::overwrite_existing);
    SetSetting("update.updater_path", env_.file("bin/KetuUpdate"));
    SetSetting("update.install_dir", env_.file("app"));
    SetSetting("update.updater_log", env_.file("updater.log"));
    SetSetting("update.debug", "true");
    return true;
}

void ClientRun::SetSetting(const std::string& key, const std::string& value) {
    const std::string path = env_.file("ketu.ini");
    std::string text;
    bool replaced = false;
    for (const auto& line : SplitLines(ReadFileBytes(path))) {
        if (line.rfind(key + "=", 0) == 0) {
            text += key + "=" + value + "\n";
            replaced = true;
        } else {
            text += line + "\n";
        }
    }
    if (!replaced) text += key + "=" + value + "\n";
    std::ofstream(path, std::ios::trunc) << text;
}

bool ClientRun::UseDisplay() {
    display_ = std::make_unique<VirtualDisplay>();
    return display_->Start();
}

bool ClientRun::PrepareProgramFolder() {
    // The program keeps files in its own folder (the one of /proc/self/exe), so each run has a
    // folder of its own: the executable linked or copied there, and links to the rest of the
    // build's program folder (its libraries by $ORIGIN, plug-ins, helper programs).
    const fs::path folder = programFolder();
    const fs::path program = folder / "KetuLumaro";
    if (fs::exists(program)) return true;
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path built = KETU_LUMARO_PATH;
    for (const auto& entry : fs::directory_iterator(built.parent_path(), error)) {
        const std::string name = entry.path().filename();
        if (name == "KetuLumaro" || name == "eyeHelp.ini") continue;
        fs::create_symlink(entry.path(), folder / name, error);
        if (error) return false;
    }
    if (error) return false;
    // A hard link needs the same file system; a copy does anywhere.
    fs::create_hard_link(built, program, error);
    if (error) fs::copy_file(built, program, error);
    return !error;
}

bool ClientRun::StartClient(const std::vector<std::string>& args) {
    // A second start follows the end of the first.
    if (client_.pid() > 0) return false;
    if (!PrepareProgramFolder()) return false;
    exited_ = false;
    exitCode_ = -1;
    const std::string log = env_.file("client.log");
    const std::string settings = env_.file("ketu.ini");
    const bool onDisplay = display_ != nullptr;
    const std::string workDir = env_.path();
    std::vector<std::string> argv = {programFolder() + "/KetuLumaro"};
    argv.insert(argv.end(), args.begin(), args.end());
    const bool started = client_.Fork([&] {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return 126;
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        setenv("KETU_SETTINGS_FILE", settings.c_str(), 1);
        setenv("QT_QPA_PLATFORM", onDisplay ? "xcb" : "offscreen", 1);
        // Under the sanitizers the program's memory errors end it, but not what the X11
        // platform's system libraries (D-Bus, unloaded plugins) keep to the exit: the leak
        // check of the program belongs to its own tests, which know those allocations.
        if (const char* asan = getenv("ASAN_OPTIONS"))
            setenv("ASAN_OPTIONS", (std::string(asan) + ":detect_leaks=0").c_str(), 1);
        // Chromium's cache and the desktop's settings: the run's own, like its data.
        setenv("XDG_CACHE_HOME", (workDir + "/cache").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (workDir + "/config").c_str(), 1);
        if (chdir(workDir.c_str()) != 0) return 126;
        std::vector<char*> raw;
        for (auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        execv(raw[0], raw.data());
        return 127;
    });
    clientPid_ = client_.pid();
    return started;
}

std::optional<std::string> ClientRun::WaitForLog(const std::vector<std::string>& needles,
                                                 std::chrono::milliseconds timeout) {
    return WaitForLogLine(
        [&](const std::string& line) {
            for (const auto& needle : needles) {
                if (!LogHas(line, needle)) return false;
            }
            return true;
        },
        timeout);
}

std::optional<std::string> ClientRun::WaitForLogLine(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    WaitUntil(
        [&] {
            const auto lines = SplitLines(Log());
            for (size_t i = logLine_; i < lines.size(); ++i) {
                if (match(lines[i])) {
                    found = lines[i];
                    logLine_ = i + 1;
                    return true;
                }
            }
            return false;
        },
        timeout, std::chrono::milliseconds(50));
    return found;
}

bool LogHas(const std::string& line, const std::string& text) {
    if (line.find(text) != std::string::npos) return true;
    const QString wide = QString::fromStdString(text);
    std::string escaped;
    for (const QChar c : wide) {
        if (c.unicode() < 0x80) {
            escaped += static_cast<char>(c.unicode());
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04X", c.unicode());
            escaped += code;
        }
    }
    const QString upper = QString::fromStdString(line);
    return upper.contains(QString::fromStdString(escaped), Qt::CaseInsensitive);
}

std::string ClientRun::Log() const {
    return ReadFileBytes(env_.file("client.log"));
}

std::string ClientRun::UpdaterLog() const {
    return ReadFileBytes(env_.file("updater.log"));
}

int ClientRun::WaitForExit(std::chrono::milliseconds timeout) {
    if (exited_) return exitCode_;
    const int code = client_.Wait(timeout);
    if (client_.pid() < 0) {
        exited_ = true;
        exitCode_ = code;
    }
    return code;
}

std::vector<pid_t> ClientRun::Renderers() const {
    std::vector<pid_t> found;
    if (clientPid_ <= 0) return found;
    for (const pid_t pid : AllProcesses()) {
        // QtWebEngine's renderers are forked by its zygote and keep the zygote's command line.
        const pid_t parent = ParentOf(pid);
        const bool renderer =
            CommandLineOf(pid).find("--type=renderer") != std::string::npos ||
            (parent > 0 && CommandLineOf(parent).find("--type=zygote") != std::string::npos &&
             CommandLineOf(pid).find("QtWebEngineProcess") != std::string::npos &&
             ParentOf(parent) == clientPid_ &&
             CommandLineOf(pid).find("--type=zygote") != std::string::npos);
        if (renderer && DescendsFrom(pid, clientPid_)) found.push_back(pid);
    }
    return found;
}

void ClientRun::Screenshot(const std::string& name) const {
    if (!display_) return;
    const std::string folder = std::string(KETU_ARTEFACT_DIR);
    fs::create_directories(folder);
    display_->Screen({"shot", folder + "/" + name + ".png"});
}

std::vector<pid_t> ClientRun::LeftRunning() {
    std::vector<pid_t> left;
    for (const pid_t pid : ChildrenOfThisProcess()) {
        if (pid == school_.pid() || (display_ && pid == display_->pid())) continue;
        if (ParentOf(pid) < 0) {
            waitpid(pid, nullptr, WNOHANG);  // an adopted process that has ended
            continue;
        }
        left.push_back(pid);
    }
    return left;
}

void ClientRun::EndEverything() {
    // A client that ended by itself closed what it started; one ended here could not.
    const bool ended = exited_;
    if (client_.pid() > 0) {
        kill(client_.pid(), SIGTERM);
        if (client_.Wait(std::chrono::seconds(30)) < 0) {
            client_.Kill();
            client_.Wait(std::chrono::seconds(10));
        }
    }
    // LogPorter and KetuUpdate end after the client; what outlives it is ended here.
    if (!WaitUntil([&] { return LeftRunning().empty(); }, std::chrono::seconds(ended ? 30 : 0))) {
        for (const pid_t pid : LeftRunning()) kill(pid, SIGKILL);
        WaitUntil([&] { return LeftRunning().empty(); }, std::chrono::seconds(10));
    }
    school_.Stop();
    display_.reset();
}

}  // namespace testsupport
