// The crash generation server: serves a named pipe (ketu/os/named_pipe.h), lets client
// processes register, and writes a minidump of a client that asks from outside the crashed
// process (ptrace; the client consents with prctl(PR_SET_PTRACER)). Only clients of the same
// user are accepted. Dump files are named by the server ("<guid>.dmp" in the dump folder);
// nothing a client sends goes into a path. Out of descriptors, the server pauses accepting
// for a moment rather than spinning; waiting clients stay queued on the pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ketu/crashkit/ClientInfo.h"

namespace ketu::crashkit {

class CrashGenerationServer {
public:
    // Every callback runs on the server's own thread, one at a time; a callback must not
    // destroy the server.
    using OnClientConnected = std::function<void(const ClientInfo& client)>;
    // After a dump request: the full path of the minidump, or empty when none was written
    // (dumps off, or the dump failed).
    using OnClientDumpRequest =
        std::function<void(const ClientInfo& client, const std::string& dumpPath)>;
    // The client's connection closed or its process ended; only for clients that were
    // reported connected.
    using OnClientExited = std::function<void(const ClientInfo& client)>;
    // A client asked for the upload of an earlier crash (ExceptionHandler::RequestUpload).
    using OnClientUploadRequest = std::function<void(std::uint32_t crashId)>;

    struct Callbacks {
        OnClientConnected connected;
        OnClientDumpRequest dumpRequest;
        OnClientExited exited;
        OnClientUploadRequest uploadRequest;
    };

    // generateDumps off: dump requests are answered without a dump (the dump callback gets
    // an empty path). The dump folder must exist; the server does not create it.
    CrashGenerationServer(const std::string& pipeName, Callbacks callbacks, bool generateDumps,
                          const std::string& dumpFolder);
    // Stops serving: the thread ends, connections close; no callback runs from here on.
    ~CrashGenerationServer();
    CrashGenerationServer(const CrashGenerationServer&) = delete;
    CrashGenerationServer& operator=(const CrashGenerationServer&) = delete;

    // Creates the pipe as its first instance and starts the server's thread. False when
    // another live server serves the pipe, the pipe cannot be made, or it started already.
    bool Start();
    bool IsRunning() const;

    // How long a dump may wait for the crashed process's threads to stop (default 5000 ms).
    void setAttachTimeoutMs(int ms);
    // How long a connection may stay without registering before it is closed (default
    // 10000 ms). Set before Start.
    void setRegisterTimeoutMs(int ms);
    // Dumps a registered client may have written over its connection (default 2), and dumps
    // of all clients together within any period of periodMs (default 10 in 600000 ms); a
    // request beyond either is answered without a dump. Set before Start.
    void setDumpLimits(int perClient, int perPeriod, int periodMs);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ketu::crashkit
