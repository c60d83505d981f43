// The process-wide analytics kit: one client per process, as the programs use it.
#pragma once

#include <string>

#include "ketu/analytics/Client.h"
#include "ketu/analytics/Properties.h"

namespace ketu::analytics {

class Kit {
public:
    // Makes the process-wide client. A second initialisation keeps the first client and
    // succeeds; a refused distinct id fails and leaves no client, so that every later call
    // does nothing.
    static bool Init(const ClientOptions& options);
    static bool IsInitialized();

    static void SetConsoleLog(bool enabled);
    static void RegisterSuperProperties(const Properties& properties);
    static bool Track(const std::string& event, const Properties& properties);
    static bool Flush();
    // Ends the process-wide client (version 0.4 stages its queue first); a later Init makes a
    // new one.
    static void Shutdown();
};

}  // namespace ketu::analytics
