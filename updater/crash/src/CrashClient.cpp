/*
 * Installs the client half of crash reporting. RegisterCrashHandler turns the wide-character info
 * map into UTF-8 entries and builds one crashkit handler bound to the server's pipe;
 * IsCrashHandlerOutOfProcess later asks that handler whether it works through the server. Both
 * hold the same mutex while they use the shared state. The two callbacks run at crash time, so
 * they leave that state alone and print through the signal-safe helpers.
 */
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CrashInternal.h"
#include "ketu/crashkit/ExceptionHandler.h"
#include "ketu/os/codepage.h"
#include "ketuupdate/crash/CrashReporter.h"

namespace ketuupdate {

namespace {

struct ClientState {
    std::mutex mutex;
    // Both live for the rest of the process: registration is never undone.
    ketu::crashkit::ExceptionHandler* handler = nullptr;
    std::vector<ketu::crashkit::CustomInfoEntry>* customInfo = nullptr;
};

ClientState& Client() {
    // Allocated once and never deleted, so no static destructor can take the mutex away from
    // threads that still run at exit.
    static auto* state = new ClientState();
    return *state;
}

// Both callbacks run in the signal handler of the crashing thread.
bool FilterCallback(void* /*context*/) {
    const char* parts[] = {"crash FilterCallback: over\n"};
    CrashSignalSafePrint(parts, 1);
    return true;
}

bool MinidumpCallback(const char* dumpFolder, const char* dumpId, void* /*context*/,
                      bool succeeded) {
    char success[8];
    FormatIntSignalSafe(succeeded ? 1 : 0, success, sizeof(success));
    const char* parts[] = {"crash MinidumpCallback--> path:",
                           dumpFolder ? dumpFolder : "",
                           ", dumpid:",
                           dumpId ? dumpId : "",
                           ", success: ",
                           success,
                           "\n"};
    CrashSignalSafePrint(parts, sizeof(parts) / sizeof(parts[0]));
    return true;
}

}  // namespace

void RegisterCrashHandler(const std::wstring& dumpFolder, const CrashInfoMap& customInfo) {
    ClientState& c = Client();
    std::lock_guard<std::mutex> lock(c.mutex);
    // A second call keeps the first handler together with its folder and entries; the new
    // arguments are ignored.
    if (c.handler != nullptr) {
        CrashDebugPrint(L"crash handler registed already!");
        return;
    }
    auto* entries = new std::vector<ketu::crashkit::CustomInfoEntry>();
    // The map iterates in key order, so the updater's entries come out as mid, product, ptype,
    // version, whatever order they were written in.
    for (const auto& [name, value] : customInfo) {
        entries->emplace_back(ketu::os::WideToUtf8(name), ketu::os::WideToUtf8(value));
    }
    c.customInfo = entries;

    CrashDebugPrint(L"crash start registe handler!");
    c.handler = new ketu::crashkit::ExceptionHandler(
        ketu::os::WideToAnsi(dumpFolder), FilterCallback, MinidumpCallback, nullptr,
        ketu::crashkit::ExceptionHandler::kHandlerAll,
        ketu::crashkit::ExceptionHandler::MinidumpType::Normal, kCrashPipeName, *entries);
    CrashDebugPrint(L"crash registe handler success!");
}

bool IsCrashHandlerOutOfProcess() {
    ClientState& c = Client();
    std::lock_guard<std::mutex> lock(c.mutex);
    // The null test comes first, so a process that has not registered yet gets false.
    return c.handler != nullptr && c.handler->IsOutOfProcess();
}

}  // namespace ketuupdate
