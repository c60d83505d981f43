// Participants of a channel on this machine: one file per channel and uid in the runtime
// folder, holding the owner's pid, the ports it receives on, its stream ids and mute state.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace agora::rtc::engine {

struct ChannelEntry {
    uint32_t uid = 0;
    pid_t pid = 0;
    uint16_t videoPort = 0, videoRtcpPort = 0, audioPort = 0, audioRtcpPort = 0;
    uint32_t videoSsrc = 0, audioSsrc = 0;
    uint32_t videoLowSsrc = 0;  // 0: no low stream
    bool audioMuted = false;
    bool videoMuted = false;

    bool operator==(const ChannelEntry& o) const;
};

std::string FormatEntry(const ChannelEntry& entry);
// None when the text is not a complete entry (a file half written by a foreign hand, say).
std::optional<ChannelEntry> ParseEntry(const std::string& text);

class ChannelDirectory {
public:
    // The folder of the channel below the runtime folder; empty path when there is none.
    explicit ChannelDirectory(const std::string& channel);

    bool valid() const { return !folder_.empty(); }
    const std::string& folder() const { return folder_; }

    // Written whole under a temporary name and renamed, so readers never see half an entry.
    bool Publish(const ChannelEntry& entry) const;
    void Remove(uint32_t uid) const;
    // The live entries; an entry whose process is gone is stale, removed on the way and its
    // uid added to stale when given.
    std::vector<ChannelEntry> Scan(std::vector<uint32_t>* stale = nullptr) const;

private:
    std::string folder_;
};

}  // namespace agora::rtc::engine
