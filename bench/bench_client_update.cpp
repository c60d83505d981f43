// Update check to package staged, over loopback: the client side of the update channel in
// libCefKit (cefkit_update_client posts the check 2 and answers the offer 7) with the real
// KetuUpdate the library starts, against `curl -s -o` and `unzip -qq` of the same package in the
// same run. Two points of ours are timed from the check:
// - "accepted": 3 answers the offer, and the result 10 says SUCCESS once the worker has the
//   whole package on disk and Installer::VerifyPackage has inflated every entry and checked its
//   CRC (nothing is unpacked yet: that waits for the install, message 5);
// - "background": a background offer is declined with 6, which downloads it, and after the
//   SUCCESS the library asks for the install at once: the package is unpacked beside itself and
//   copied with the program folder into "<program folder>-temp", swapped in at the exit
//   (Installer::kStaged, "Install end: 12" in the updater's log).
// Both hold the start of KetuUpdate and the release note; the anchor runs from curl's start to
// unzip's exit. Each round has fresh folders; the sides take turns, after one uncounted round.
//
// Usage: bench_client_update [rounds=5] [megabytes=100]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package_zip.h"
#include "testsupport/BenchRun.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/ProcessTree.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr char kPackagePath[] = "/pkg/KetuLumaro-2.0.0.zip";
constexpr auto kStep = 5min;  // one line of the client, or one program of the anchor
constexpr char kStagedLine[] = "Install end: 12";

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes that no compressor can shrink (xorshift64).
std::string Incompressible(std::size_t size, std::uint64_t seed) {
    std::string bytes(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (std::size_t k = 0; k < 8 && i + k < size; ++k)
            bytes[i + k] = static_cast<char>(x >> (8 * k));
    }
    return bytes;
}

// A package of megabytes of program-like files of 10 MB each, in one top folder as a release
// is packed.
bool WritePackage(const std::string& path, long long megabytes, long long* partSize) {
    std::vector<testsupport::ZipEntry> entries;
    const long long parts = std::max(1LL, megabytes / 10);
    const std::size_t size = static_cast<std::size_t>(megabytes * 1000 * 1000 / parts);
    *partSize = static_cast<long long>(size);
    entries.push_back({"KetuLumaro/", "", 0755});
    for (long long i = 0; i < parts; ++i) {
        entries.push_back({"KetuLumaro/lib" + std::to_string(i) + ".so",
                           Incompressible(size, static_cast<std::uint64_t>(i + 1)), 0755});
    }
    return testsupport::WriteZip(path, entries);
}

// Peak resident set of a living process (VmHWM), in kB; 0 when unknown.
long PeakKbOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string name;
    while (status >> name) {
        long value = 0;
        if (name == "VmHWM:" && status >> value) return value;
    }
    return 0;
}

struct Round {
    bool ok = false;
    double check = 0;  // message 2 -> 7 (ours), curl (anchor)
    double stage = 0;  // message 3 -> 10 (ours), unzip (anchor)
    double total = 0;
    long peakKb = 0;  // KetuUpdate's at message 10; the larger of curl's and unzip's
};

class Bench {
public:
    bool Prepare(long long megabytes) {
        server_ = testsupport::LocalHttpServer::Start();
        if (!server_) return false;
        const std::string package = dir_.file("package.zip");
        if (!WritePackage(package, megabytes, &partSize_)) return false;
        packageSize_ = testsupport::FileSizeOf(package);
        testsupport::Route zip;
        zip.body = testsupport::ReadFileBytes(package);
        zip.headers = {{"Content-Type", "application/zip"}};
        testsupport::Route ok;
        ok.body = "ok";
        if (!server_->SetRoute(kPackagePath, zip) || !server_->SetRoute("/sa", ok)) return false;
        for (const std::string type : {"RECOMMEND", "background"}) {
            testsupport::Route note;
            note.body =
                "{\"status\":\"1\",\"data\":{\"title\":\"2.0.0\",\"content\":\"bench\","
                "\"updateType\":\"" +
                type + "\",\"url\":\"" + server_->baseUrl() + kPackagePath + "\"}}";
            note.headers = {{"Content-Type", "application/json"}};
            if (!server_->SetRoute(type == "RECOMMEND" ? "/note" : "/note-background", note))
                return false;
        }
        // The updater works beside its own copy, as in an installation.
        fs::create_directories(dir_.file("bin"));
        updater_ = dir_.file("bin/KetuUpdate");
        fs::copy_file(KETU_UPDATE_PATH, updater_);
        return true;
    }

    long long packageSize() const { return packageSize_; }

    // One check with a fresh client and updater: the offer accepted, or a background offer.
    Round Ours(bool background) {
        Round round;
        testsupport::RuntimeEnvironment folders;
        const std::string app = folders.file("KetuLumaro");
        fs::create_directories(app);
        const std::string updaterLog = folders.file("updater.log");
        // The staged install shows only in the updater's debug lines.
        const std::string settings = folders.write(
            "client.ini",
            "version=1.0.0\nupdate.note_url=" + server_->baseUrl() +
                (background ? "/note-background" : "/note") + "\nupdate.updater_path=" + updater_ +
                "\nupdate.sensors_url=" + server_->baseUrl() + "/sa\nupdate.install_dir=" + app +
                "\nupdate.updater_log=" + updaterLog +
                (background ? "\nupdate.debug=true\n" : "\n"));
        testsupport::ScopedEnv data("UPDATE_CLIENT_DATA_HOME", folders.dataDir());
        testsupport::ScopedEnv runtime("UPDATE_CLIENT_RUNTIME_DIR", folders.runtimeDir());
        const std::vector<pid_t> before = testsupport::DescendantsOf(getpid());
        std::vector<std::string> argv = {KETU_UPDATE_CLIENT_PATH, settings,
                                         folders.file("client.log"), "post:2", "await:7"};
        if (background) {
            argv.insert(argv.end(),
                        {"post:6", "await:10", "file:" + updaterLog + "|" + kStagedLine});
        } else {
            argv.insert(argv.end(), {"post:3", "await:10"});
        }
        argv.push_back("release");
        testsupport::ChildProcess client;
        if (!client.Start(argv)) return round;
        Clock::time_point start, offered;
        pid_t updater = 0;
        std::string result;
        bool staged = !background;
        std::string line;
        while (client.ReadLine(line, kStep)) {
            if (line.rfind("pid ", 0) == 0) start = Clock::now();  // message 2 goes next
            if (line.rfind("msg 7 ", 0) == 0) {
                round.check = Since(start);
                offered = Clock::now();
                for (const pid_t pid : testsupport::DescendantsOf(client.pid()))
                    if (testsupport::ProcessNameOf(pid) == "KetuUpdate") updater = pid;
            }
            if (line.rfind("msg 10 ", 0) == 0) {
                result = line.substr(7);
                if (background) {
                    staged = testsupport::WaitUntil(
                        [&] {
                            return testsupport::ReadFileBytes(updaterLog).find(kStagedLine) !=
                                   std::string::npos;
                        },
                        kStep);
                }
                round.total = Since(start);
                round.stage = Since(offered);
                round.peakKb = PeakKbOf(updater);
            }
        }
        const int code = client.Wait(kStep);
        // The updater leaves by itself once the client has gone (after swapping in a staged
        // copy); the next round starts after.
        testsupport::WaitUntil([&] { return testsupport::ProcessGone(updater); }, 30s);
        EndNewProcesses(before);
        const std::string package = folders.dataDir() + "/KetuUpdate/download/Default/" +
                                    fs::path(kPackagePath).filename().string();
        const long long done = background ? testsupport::FileSizeOf(app + "/lib0.so")
                                          : testsupport::FileSizeOf(package);
        round.ok = code == 0 && staged &&
                   result.find("\"result\":\"SUCCESS\"") != std::string::npos &&
                   done == (background ? partSize_ : packageSize_);
        if (!round.ok) {
            std::fprintf(stderr, "client exit %d, result %s, %lld bytes\n%s\n%s\n", code,
                         result.c_str(), done,
                         testsupport::ReadFileBytes(folders.file("client.log")).c_str(),
                         testsupport::ReadFileBytes(updaterLog).c_str());
        }
        return round;
    }

    Round Anchor() {
        Round round;
        testsupport::TempDir folder;
        const std::string file = folder.file("package.zip");
        const auto start = Clock::now();
        testsupport::ChildProcess curl;
        if (!curl.Start({"curl", "-s", "-o", file, server_->baseUrl() + kPackagePath}))
            return round;
        const int curlCode = curl.Wait(kStep);
        round.check = Since(start);
        const auto unpacking = Clock::now();
        testsupport::ChildProcess unzip;
        if (!unzip.Start({"unzip", "-qq", "-o", file, "-d", folder.file("staged")})) return round;
        const int unzipCode = unzip.Wait(kStep);
        round.stage = Since(unpacking);
        round.total = Since(start);
        round.peakKb = std::max(curl.peakKb(), unzip.peakKb());
        round.ok = curlCode == 0 && unzipCode == 0 && testsupport::FileSizeOf(file) == packageSize_;
        if (!round.ok) std::fprintf(stderr, "curl exit %d, unzip exit %d\n", curlCode, unzipCode);
        return round;
    }

private:
    // Whatever a round started that is still there (a KetuUpdate that did not leave).
    static void EndNewProcesses(const std::vector<pid_t>& before) {
        std::vector<pid_t> left;
        for (const pid_t pid : testsupport::DescendantsOf(getpid()))
            if (!std::binary_search(before.begin(), before.end(), pid)) left.push_back(pid);
        if (!left.empty()) {
            std::fprintf(stderr, "%zu processes of the round were still there\n", left.size());
            testsupport::EndProcesses(left);
        }
    }

    testsupport::TempDir dir_;
    std::unique_ptr<testsupport::LocalHttpServer> server_;
    std::string updater_;
    long long packageSize_ = 0;
    long long partSize_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const long long megabytes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    // A KetuUpdate whose client has gone is ours to wait for.
    testsupport::BecomeSubreaper();
    Bench bench;
    if (!bench.Prepare(megabytes)) {
        std::fprintf(stderr, "could not build or serve the package\n");
        return 2;
    }
    std::printf("package: %lld bytes, %lld MB of incompressible files\n", bench.packageSize(),
                megabytes);
    const std::string size = std::to_string(megabytes) + " MB package";
    testsupport::PairedRounds accepted(size + ", accepted", "curl+unzip");
    testsupport::PairedRounds background(size + ", background", "curl+unzip");
    std::vector<double> checks, stages, installs, curls, unzips;
    for (int i = -1; i < rounds; ++i) {
        // Turns: ours first in even rounds, the anchor first in odd ones.
        Round ours, staged, anchor;
        if (i % 2 == 0) {
            ours = bench.Ours(false);
            staged = bench.Ours(true);
            anchor = bench.Anchor();
        } else {
            anchor = bench.Anchor();
            staged = bench.Ours(true);
            ours = bench.Ours(false);
        }
        if (!ours.ok || !staged.ok || !anchor.ok) {
            std::fprintf(stderr, "round %d failed (accepted %d, background %d, anchor %d)\n", i + 1,
                         ours.ok, staged.ok, anchor.ok);
            return 1;
        }
        if (i < 0) continue;  // the uncounted first round
        accepted.Add(ours.total, ours.peakKb, anchor.total, anchor.peakKb);
        background.Add(staged.total, staged.peakKb, anchor.total, anchor.peakKb);
        checks.push_back(ours.check);
        stages.push_back(ours.stage);
        installs.push_back(staged.stage);
        curls.push_back(anchor.check);
        unzips.push_back(anchor.stage);
    }
    using testsupport::Median;
    std::printf(
        "%s medians of the parts: check (2 -> 7) %.3f s; download and check (3 -> 10) %.3f s; "
        "download, check, unpack and copy (6 -> staged) %.3f s; curl %.3f s, unzip %.3f s\n",
        size.c_str(), Median(checks), Median(stages), Median(installs), Median(curls),
        Median(unzips));
    accepted.PrintRatioSummary("1.2 or less");
    background.PrintRatioSummary("1.2 or less");
    return 0;
}
