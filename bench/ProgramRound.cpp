/*
 * Times browser programs from outside by having them load a page from a local server and waiting
 * for the page's beacon request. SharedSetup holds the server and the common environment, and its
 * Serve must succeed before a round begins. A ProgramRound notes which processes exist, starts the
 * program, waits for the beacon, can read the memory of what was started, and ends all of it when
 * destroyed. RunPairedBench alternates such rounds between a program and its anchor and compares
 * their figures.
 */
#include "ProgramRound.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "testsupport/BenchRun.h"
#include "testsupport/TempDir.h"

namespace clientbench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kPagePath[] = "/bench/home.html";
// The script in kPage spells this path out too, so the two have to change together.
constexpr char kBeaconPath[] = "/bench/loaded";
constexpr auto kLoadWait = std::chrono::seconds(120);

// A small home page: a title bar, a few cards and a script, loaded when its load event fires.
const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Ketu</title>
<style>
body { margin: 0; font: 14px sans-serif; background: #f4f6fa; }
header { height: 56px; background: #2b6de5; color: #fff; display: flex; align-items: center;
         padding: 0 24px; font-size: 20px; }
main { display: grid; grid-template-columns: repeat(3, 1fr); gap: 16px; padding: 24px; }
.card { background: #fff; border-radius: 8px; padding: 16px; box-shadow: 0 1px 4px #0002; }
</style></head>
<body><header>Ketu online school</header>
<main>
<div class="card"><h3>Lesson 1001</h3><p>Monday 18:00, mathematics</p></div>
<div class="card"><h3>Lesson 1002</h3><p>Wednesday 18:00, English</p></div>
<div class="card"><h3>Learning centre</h3><p>Homework, replays and notes</p></div>
</main>
<script>
window.addEventListener('load', function () {
  new Image().src = '/bench/loaded?at=' + Date.now();
});
</script>
</body></html>)";

// A binary search, so the list must be in ascending order: ReadMemory sorts its tree for this,
// while before_ relies on the order DescendantsOf gives.
bool Contains(const std::vector<pid_t>& sorted, pid_t pid) {
    return std::binary_search(sorted.begin(), sorted.end(), pid);
}

// PSS splits a shared page among its users, so its sum stays meaningful; a sum of RSS counts such
// a page once per process.
void AddMemory(const testsupport::ProcessMemory& one, testsupport::ProcessMemory* sum) {
    sum->pssKb += one.pssKb;
    sum->rssKb += one.rssKb;
    sum->privateKb += one.privateKb;
}

}  // namespace

SharedSetup::SharedSetup() {
    environment_.push_back(
        std::make_unique<testsupport::ScopedEnv>("QT_QPA_PLATFORM", std::string("offscreen")));
    // Without a GL context offscreen, QtWebEngine's scene graph must be the software one.
    environment_.push_back(
        std::make_unique<testsupport::ScopedEnv>("QT_QUICK_BACKEND", std::string("software")));
    // These switches keep the GPU process and background traffic out of the measured start.
    environment_.push_back(std::make_unique<testsupport::ScopedEnv>(
        "QTWEBENGINE_CHROMIUM_FLAGS",
        std::string("--disable-gpu --disable-background-networking --disable-component-update "
                    "--disable-sync --no-first-run")));
    // Chromium refuses to sandbox root; the browser library turns it off then, and so does
    // the anchor.
    if (geteuid() == 0) {
        environment_.push_back(std::make_unique<testsupport::ScopedEnv>(
            "QTWEBENGINE_DISABLE_SANDBOX", std::string("1")));
    }
}

// Becoming the subreaper comes before any program starts: orphaned helpers are then reparented to
// this process and still show up among its descendants.
bool SharedSetup::Serve() {
    testsupport::BecomeSubreaper();
    server_ = testsupport::LocalHttpServer::Start();
    if (!server_) return false;
    testsupport::Route page;
    page.body = kPage;
    page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    testsupport::Route beacon;
    // No content is needed, as the arrival of the request is the whole signal.
    beacon.status = 204;
    return server_->SetRoute(kPagePath, page) && server_->SetRoute(kBeaconPath, beacon);
}

// Valid only after Serve has succeeded, since server_ is null before that.
std::string SharedSetup::url() const {
    return server_->baseUrl() + kPagePath;
}

ProgramRound::ProgramRound(const SharedSetup& setup, const std::vector<std::string>& argv,
                           const std::string& extraSettings)
    : setup_(setup) {
    // The page's address comes first and extraSettings follows as further lines of the same file.
    settings_ = std::make_unique<testsupport::ScopedEnv>(
        "KETU_SETTINGS_FILE",
        folders_.write("ketu.ini", "url=" + setup.url() + "\n" + extraSettings));
    // Cache and config folders of its own keep a round from loading what an earlier one stored.
    cache_ = std::make_unique<testsupport::ScopedEnv>("XDG_CACHE_HOME", folders_.file("cache"));
    config_ = std::make_unique<testsupport::ScopedEnv>("XDG_CONFIG_HOME", folders_.file("config"));
    // Taken before the start, so that NewProcesses can tell this round's processes from older
    // ones.
    before_ = testsupport::DescendantsOf(getpid());
    // Otherwise the beacon of the previous round could pass for this one's.
    setup.server().ClearRequests();
    // Read just before the launch, so that process creation and library loading count towards the
    // load time.
    start_ = Clock::now();
    started_ = program_.Start(argv, folders_.file("program.log"));
}

ProgramRound::~ProgramRound() {
    // The pid must be positive: kill with 0 or a negative number addresses a whole group of
    // processes instead of one.
    if (started_ && program_.pid() > 0) {
        kill(program_.pid(), SIGTERM);
        // A negative result means the program is still there after 10 seconds, and it is then
        // killed outright.
        if (program_.Wait(std::chrono::seconds(10)) < 0) {
            program_.Kill();
            program_.Wait(std::chrono::seconds(10));
        }
    }
    // Chromium's processes, reparented to us when the program went, and detached helpers.
    const std::vector<pid_t> left = NewProcesses();
    if (!left.empty()) testsupport::EndProcesses(left);
}

// Wakes whenever the server has more requests than already looked at. Typically the page itself
// comes first: seen goes from 0 to 1, and the wait for a second request ends with the beacon.
double ProgramRound::WaitForLoad(std::chrono::milliseconds timeout) {
    if (!started_) return -1;
    const auto deadline = Clock::now() + timeout;
    size_t seen = 0;
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // A slice at a time, so that a program that died is noticed.
        const bool more = setup_.server().WaitForRequests(
            seen + 1, std::min(left, std::chrono::milliseconds(1000)));
        // Taken before the requests are copied and searched, so that this work is not part of the
        // result.
        const auto arrived = Clock::now();
        if (more) {
            const auto requests = setup_.server().Requests();
            for (const auto& request : requests) {
                // Compares only the start of the path, since the script appends a query with the
                // time.
                if (request.path.rfind(kBeaconPath, 0) == 0)
                    return std::chrono::duration<double>(arrived - start_).count();
            }
            seen = requests.size();
        } else if (testsupport::ProcessGone(program_.pid())) {
            return -1;
        }
    }
    return -1;
}

std::string ProgramRound::log() const {
    return testsupport::ReadFileBytes(folders_.file("program.log"));
}

// With 100 there before, and 100, 200 (the program), 201 and 202 there now, the result is 201 and
// 202. The program itself is left out because its owner ends and measures it separately.
std::vector<pid_t> ProgramRound::NewProcesses() const {
    std::vector<pid_t> found;
    for (const pid_t pid : testsupport::DescendantsOf(getpid()))
        if (!Contains(before_, pid) && pid != program_.pid()) found.push_back(pid);
    return found;
}

namespace {
// QtWebEngineProcess as the kernel names it (15 characters).
const char kBrowserProcessName[] = "QtWebEngineProc";
}  // namespace

ProgramRound::Memory ProgramRound::ReadMemory() const {
    Memory memory;
    // The program and its browser's processes; the helper programs it starts (LogPorter,
    // KetuUpdate) are programs of their own and counted apart, wherever they sit in the tree.
    std::vector<pid_t> tree;
    // Only descendants of the program qualify; a browser process reparented elsewhere is counted
    // among the others below.
    for (const pid_t pid : testsupport::DescendantsOf(program_.pid()))
        if (testsupport::ProcessNameOf(pid) == kBrowserProcessName) tree.push_back(pid);
    tree.push_back(program_.pid());
    // The search in the second loop needs this order.
    std::sort(tree.begin(), tree.end());
    for (const pid_t pid : tree) {
        testsupport::ProcessMemory one;
        // A process may end between the listing and the reading; it is then skipped and not
        // counted.
        if (!testsupport::ReadProcessMemory(pid, &one)) continue;
        AddMemory(one, &memory.tree);
        ++memory.processes;
        memory.names += (memory.names.empty() ? "" : ", ") + testsupport::ProcessNameOf(pid) + " " +
                        std::to_string(one.pssKb) + "/" + std::to_string(one.privateKb);
    }
    // Pages shared within the tree count once here, unlike in the RSS sum.
    memory.uniqueKb = testsupport::UniqueResidentKb(tree);
    for (const pid_t pid : NewProcesses()) {
        testsupport::ProcessMemory one;
        if (Contains(tree, pid) || !testsupport::ReadProcessMemory(pid, &one)) continue;
        AddMemory(one, &memory.others);
        ++memory.otherProcesses;
    }
    return memory;
}

namespace {

// One start of a program, its figure or -1 (with its log when the page never loaded).
double Measure(const SharedSetup& setup, const std::string& program, const char* side,
               const PairedBench& bench) {
    ProgramRound round(setup, {program});
    const double load = round.WaitForLoad(kLoadWait);
    if (load < 0) {
        std::fprintf(stderr, "%s: no load within the deadline\n%s\n", program.c_str(),
                     round.log().c_str());
        return -1;
    }
    return bench.figure(round, load, side);
}

}  // namespace

int RunPairedBench(int argc, char** argv, const std::string& defaultProgram,
                   const std::string& anchorProgram, const PairedBench& bench) {
    // Text that is not a number reads as 0 and is raised to one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::string program = argc > 2 ? argv[2] : defaultProgram;
    SharedSetup setup;
    if (!setup.Serve()) {
        std::fprintf(stderr, "local server did not start\n");
        return 2;
    }
    std::printf("ours: %s\nanchor: %s\n", program.c_str(), anchorProgram.c_str());
    std::fflush(stdout);
    testsupport::PairedRounds figures(bench.label, "QWebEngineView", bench.unit);
    // Three rounds make four pairs, i = -1 to 2. The remainder of -1 is -1, so the uncounted pair
    // starts with the anchor, pair 0 with ours, pair 1 with the anchor again. Swapping the order
    // keeps an advantage of running second from always favouring one side.
    for (int i = -1; i < rounds; ++i) {
        double ours, anchor;
        if (i % 2 == 0) {
            ours = Measure(setup, program, "ours", bench);
            anchor = Measure(setup, anchorProgram, "anchor", bench);
        } else {
            anchor = Measure(setup, anchorProgram, "anchor", bench);
            ours = Measure(setup, program, "ours", bench);
        }
        // A failure in the uncounted pair ends the bench as well.
        if (ours < 0 || anchor < 0) return 1;
        if (i >= 0) figures.Add(ours, 0, anchor, 0);  // the first pair is not counted
    }
    figures.PrintRatioSummary(bench.target);
    return 0;
}

}  // namespace clientbench
