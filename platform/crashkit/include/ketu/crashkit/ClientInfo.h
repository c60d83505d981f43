// What the crash generation server knows about one client process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ketu::crashkit {

// A name and value pair that a client registers with the server, such as the product that
// crashed. Texts are UTF-8; each is cut (at a character boundary) to its size minus one.
struct CustomInfoEntry {
    static constexpr std::size_t kNameMaxLength = 64;    // bytes, counting the end mark
    static constexpr std::size_t kValueMaxLength = 256;  // bytes, counting the end mark
    // Most entries one client may register.
    static constexpr std::size_t kMaxEntries = 64;

    CustomInfoEntry() = default;
    CustomInfoEntry(const std::string& name, const std::string& value);

    std::string name;
    std::string value;
};

// Cuts UTF-8 text to at most maxBytes bytes without splitting a character.
std::string CutUtf8(const std::string& text, std::size_t maxBytes);

class ClientInfo {
public:
    ClientInfo() = default;
    ClientInfo(pid_t pid, uid_t uid, std::vector<CustomInfoEntry> customInfo)
        : pid_(pid), uid_(uid), customInfo_(std::move(customInfo)) {}

    // Process id as the kernel reported it for the connection (never taken from a message).
    pid_t pid() const { return pid_; }
    uid_t uid() const { return uid_; }
    // The entries in the order the client registered them.
    const std::vector<CustomInfoEntry>& customInfo() const { return customInfo_; }

private:
    pid_t pid_ = 0;
    uid_t uid_ = 0;
    std::vector<CustomInfoEntry> customInfo_;
};

}  // namespace ketu::crashkit
