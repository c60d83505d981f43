// Unix socket and deadline helpers shared by the named pipes and the message windows.
#pragma once

#include <sys/un.h>

#include <string>

#include "ketu/os/wintypes.h"

namespace ketu::os::internal {

// Fills a socket address for path; false when path is empty or too long for sun_path.
bool FillAddress(const std::string& path, sockaddr_un& address);

// CLOCK_MONOTONIC in milliseconds.
long long NowMs();

// The deadline timeoutMs from now; -1 (none) for INFINITE.
long long DeadlineAfter(DWORD timeoutMs);

// Milliseconds left until deadline (-1: none) for poll(); 0 once it has passed.
int RemainingMs(long long deadline);

// Connects a fresh socket of type (SOCK_STREAM or SOCK_DGRAM with its SOCK_* flags) to path;
// -1 with errno on failure (ENAMETOOLONG when path does not fit an address).
int ConnectUnixSocket(const std::string& path, int type);

}  // namespace ketu::os::internal
