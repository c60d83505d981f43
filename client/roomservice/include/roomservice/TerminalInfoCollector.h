// The terminal-information record about this machine that the classroom posts to the gateway
// once a lesson runs: disk and memory sizes, a VPN in use, the time zone.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

struct TerminalFacts {
    long long diskSizeGb = 0;  // the file system of "/"
    long long diskFreeGb = 0;  // free to unprivileged users
    long long physicalMemoryGb = 0;
    bool vpnConnected = false;  // a tunnel or point-to-point interface that is up
};

class TerminalInfoCollector {
public:
    // root: where "/", "/proc" and "/sys" are found (another folder in tests).
    explicit TerminalInfoCollector(std::string root = "/");

    TerminalFacts Facts() const;

    // The record as compact JSON (keys sorted, a line feed at the end).
    static std::string Record(uint32_t accountId, const QString& timezone,
                              const TerminalFacts& facts);

private:
    std::string m_root;
};

// Builds the record for the own uid and the current time zone and posts it for the classroom.
void CollectTerminalInfo(const QString& classroomId);
