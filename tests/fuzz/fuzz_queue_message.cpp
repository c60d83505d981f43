// Queue records come from whichever process can open the client's queue.
//
// The first input byte chooses whether the record's receiver and sender are patched to this
// process (so that records also pass the address checks and reach every handler); the rest is
// the record as received, of any size.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/interprocess/ipc/message_queue.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ketuupdate/worker/UpdateWorker.h"

namespace {

namespace bip = boost::interprocess;
namespace channel = ketu::updatechannel;

// Answers without network, packages or analytics: the fuzzer exercises the worker only.
class OfflineServices : public ketuupdate::WorkerServices {
public:
    void InitAnalytics(const ketuupdate::AnalyticsSetup&) override {}
    void Track(const std::string&, const std::string&) override {}
    int HttpGet(const std::string&, long* httpCode, std::string*) override {
        *httpCode = 0;
        return 7;  // could not connect
    }
    bool StartDownloader(int) override { return true; }
    bool Download(const std::string&, const std::string&, Progress, Completion) override {
        return false;
    }
    void StopDownload(const std::string&) override {}
    void LimitSpeed(int) override {}
    void StopAllDownloads() override {}
    int Install(const std::string&, const std::string&, const std::string&,
                const std::string&) override {
        return 0;
    }
    bool IsTempFolderLocked(const std::string&) override { return false; }
    bool DoExitWork(const std::string&) override { return true; }
    int DeleteFolder(const std::string&, bool, bool, bool) override { return 0; }
};

struct Harness {
    std::string runFolder;
    std::string identity = "kufuzz_" + std::to_string(getpid());
    std::unique_ptr<bip::message_queue> toWorker;
    std::unique_ptr<bip::message_queue> fromWorker;
    std::unique_ptr<ketuupdate::UpdateWorker> worker;

    Harness() {
        // One folder per user, reused by every run (libFuzzer may end without destructors).
        runFolder = "/tmp/kufuzz-" + std::to_string(getuid());
        mkdir(runFolder.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runFolder.c_str(), 1);
        setenv("XDG_DATA_HOME", runFolder.c_str(), 1);
        bip::message_queue::remove((identity + "_send").c_str());
        bip::message_queue::remove((identity + "_recv").c_str());
        toWorker = std::make_unique<bip::message_queue>(
            bip::create_only, (identity + "_send").c_str(), 8, channel::kRecordSize);
        fromWorker = std::make_unique<bip::message_queue>(
            bip::create_only, (identity + "_recv").c_str(), 8, channel::kRecordSize);
        worker = std::make_unique<ketuupdate::UpdateWorker>(std::make_unique<OfflineServices>());
        ketuupdate::WorkerParams params;
        params.app = "fuzz_student";
        params.identity = identity;
        params.clientPid = getpid();
        params.mid = "fuzz";
        if (!worker->InitInstance(params)) {
            std::abort();
        }
        // The queues' names are not needed past the start; nothing is left behind.
        bip::message_queue::remove((identity + "_send").c_str());
        bip::message_queue::remove((identity + "_recv").c_str());
    }

    void Drain() {
        unsigned char bytes[channel::kRecordSize];
        std::size_t got = 0;
        unsigned int priority = 0;
        while (fromWorker->try_receive(bytes, sizeof(bytes), got, priority)) {
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    std::vector<unsigned char> record(data + 1, data + size);
    const std::uint32_t self = static_cast<std::uint32_t>(getpid());
    if ((flags & 1) && record.size() >= 4) {
        std::memcpy(record.data(), &self, 4);
    }
    if ((flags & 2) && record.size() >= 8) {
        std::memcpy(record.data() + 4, &self, 4);
    }
    // Keep the run alive: a record that would end serving is still dispatched.
    harness.worker->OnReceived(record.data(), record.size());
    harness.worker->SetExitMode(ketuupdate::kRunning);

    // The record's own readers, on whatever came in.
    channel::QueueRecord copy;
    std::memset(&copy, 0, sizeof(copy));
    if (!record.empty()) std::memcpy(&copy, record.data(), std::min(record.size(), sizeof(copy)));
    const std::string text = copy.Text();
    if (text.size() > channel::kPayloadCapacity) {
        __builtin_trap();
    }
    copy.SetString(text);
    if (copy.payload_length > channel::kMaxPayloadLength) {
        __builtin_trap();
    }
    harness.Drain();
    return 0;
}
