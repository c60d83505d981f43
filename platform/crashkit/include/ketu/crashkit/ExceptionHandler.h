// The client side: fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) are caught on an
// alternate stack and the crash generation server is asked to write the minidump from outside
// (out-of-process). The signal handler is async-signal-safe: it uses only system calls and
// buffers prepared at install time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ketu/crashkit/ClientInfo.h"

namespace ketu::crashkit {

class ExceptionHandler {
public:
    // Both callbacks run inside the signal handler of the crashing thread: they must be
    // async-signal-safe themselves (write(2), not printf or malloc).
    // Asked first; false skips the dump (the signal then goes on as if not handled).
    using FilterCallback = bool (*)(void* context);
    // After the dump: the dump folder, the dump id (the file name without ".dmp"; empty when
    // no dump was written) and whether the dump succeeded. True: the crash counts as handled
    // and the process dies of its signal; false: the previously installed handler (or the
    // default action) gets the signal.
    using MinidumpCallback = bool (*)(const char* dumpFolder, const char* dumpId, void* context,
                                      bool succeeded);

    // What to catch. Invalid-parameter handlers have no counterpart here; pure calls and
    // uncaught exceptions end in std::terminate, whose abort() is the SIGABRT of kSignals.
    enum HandlerType : unsigned {
        kHandlerNone = 0,
        kHandlerSignals = 1u << 0,
        kHandlerInvalidParameter = 1u << 1,
        kHandlerPureCall = 1u << 2,
        kHandlerAll = kHandlerSignals | kHandlerInvalidParameter | kHandlerPureCall,
    };
    enum class MinidumpType { Normal };  // thread stacks, contexts, modules

    // Installs the handler and registers with the server on pipeName (connecting now; when no
    // server answers, a connection is tried once more at crash time). A process has at most
    // one installed handler: while one is installed, another constructs inactive.
    ExceptionHandler(const std::string& dumpFolder, FilterCallback filter,
                     MinidumpCallback callback, void* callbackContext, unsigned handlerTypes,
                     MinidumpType dumpType, const std::string& pipeName,
                     const std::vector<CustomInfoEntry>& customInfo);
    // Restores the previous signal handlers and closes the connection to the server.
    ~ExceptionHandler();
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;

    bool IsInstalled() const { return installed_; }
    // Registered with a live server (so crashes are dumped out of process).
    bool IsOutOfProcess() const;

    // Asks the server for the upload of an earlier crash (its upload-request callback).
    bool RequestUpload(std::uint32_t crashId);

    // How long the crashing thread waits for the server's answer (default 30000 ms).
    void setDumpTimeoutMs(int ms);

private:
    bool installed_ = false;
};

}  // namespace ketu::crashkit
