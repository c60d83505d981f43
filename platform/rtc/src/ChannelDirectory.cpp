/*
 * Lets processes on one machine find each other in a channel through small text files, one for
 * each uid, in a folder for the channel. The constructor prepares that folder; if it can't,
 * valid() is false and the other operations do nothing. Publish writes an entry with FormatEntry
 * and renames it into place, and Scan reads the files back through ParseEntry and sorts out those
 * whose process has died. There is no lock: the rename alone keeps readers from seeing a partly
 * written file.
 */
#include "ChannelDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "ketu/os/object_names.h"
#include "ketu/os/process.h"
#include "ketu/os/special_folders.h"

namespace agora::rtc::engine {

// Compares every field, so a field added to the struct belongs here as well as in FormatEntry and
// ParseEntry.
bool ChannelEntry::operator==(const ChannelEntry& o) const {
    return uid == o.uid && pid == o.pid && videoPort == o.videoPort &&
           videoRtcpPort == o.videoRtcpPort && audioPort == o.audioPort &&
           audioRtcpPort == o.audioRtcpPort && videoSsrc == o.videoSsrc &&
           audioSsrc == o.audioSsrc && videoLowSsrc == o.videoLowSsrc &&
           audioMuted == o.audioMuted && videoMuted == o.videoMuted;
}

// Writes one key=number line per field. ParseEntry requires exactly these keys, so a renamed key
// makes entries unreadable to processes that still use the old name.
std::string FormatEntry(const ChannelEntry& e) {
    std::ostringstream out;
    out << "uid=" << e.uid << "\npid=" << e.pid << "\nvideo=" << e.videoPort
        << "\nvideo_rtcp=" << e.videoRtcpPort << "\naudio=" << e.audioPort
        << "\naudio_rtcp=" << e.audioRtcpPort << "\nvideo_ssrc=" << e.videoSsrc
        << "\naudio_ssrc=" << e.audioSsrc << "\nvideo_low_ssrc=" << e.videoLowSsrc
        << "\naudio_muted=" << (e.audioMuted ? 1 : 0) << "\nvideo_muted=" << (e.videoMuted ? 1 : 0)
        << "\n";
    return out.str();
}

namespace {

// Accepts digits only, because strtoull alone would skip blanks and turn "-1" into a huge value.
// The largest 64-bit number has 20 digits; a larger one of that length is caught through errno,
// which is cleared first as strtoull sets it only on error. On failure out is unchanged.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v > max) return false;
    out = v;
    return true;
}

}  // namespace

// Lines may come in any order, unknown keys with a number are ignored, and a repeated key takes
// its last value. One line without "=", even an empty one, rejects the whole text.
std::optional<ChannelEntry> ParseEntry(const std::string& text) {
    std::map<std::string, uint64_t> fields;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) return std::nullopt;
        uint64_t v = 0;
        // The 32-bit limit makes the later casts of uids and stream ids lossless.
        if (!ParseNumber(line.substr(eq + 1), UINT32_MAX, v)) return std::nullopt;
        fields[line.substr(0, eq)] = v;
    }
    const char* required[] = {"uid",         "pid",         "video",         "video_rtcp",
                              "audio",       "audio_rtcp",  "video_ssrc",    "audio_ssrc",
                              "audio_muted", "video_muted", "video_low_ssrc"};
    for (const char* k : required)
        if (!fields.count(k)) return std::nullopt;
    const char* ports[] = {"video", "video_rtcp", "audio", "audio_rtcp"};
    // Checked before the cast to 16 bits, where 65536 would turn into 0.
    for (const char* k : ports)
        if (fields[k] == 0 || fields[k] > 65535) return std::nullopt;
    if (fields["pid"] < 1 || fields["pid"] > INT32_MAX) return std::nullopt;
    ChannelEntry e;
    e.uid = static_cast<uint32_t>(fields["uid"]);
    e.pid = static_cast<pid_t>(fields["pid"]);
    e.videoPort = static_cast<uint16_t>(fields["video"]);
    e.videoRtcpPort = static_cast<uint16_t>(fields["video_rtcp"]);
    e.audioPort = static_cast<uint16_t>(fields["audio"]);
    e.audioRtcpPort = static_cast<uint16_t>(fields["audio_rtcp"]);
    e.videoSsrc = static_cast<uint32_t>(fields["video_ssrc"]);
    e.audioSsrc = static_cast<uint32_t>(fields["audio_ssrc"]);
    e.videoLowSsrc = static_cast<uint32_t>(fields["video_low_ssrc"]);
    e.audioMuted = fields["audio_muted"] != 0;
    e.videoMuted = fields["video_muted"] != 0;
    return e;
}

namespace {

// Accepts a folder that already exists, then checks what is really there: lstat does not follow
// links, so a symbolic link is refused, as is a folder of another user. Creates one level only, so
// the parent must exist.
bool MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Gives empty text for a file that can't be opened, which ParseEntry then rejects. Reading stops
// once 4096 bytes are held, so a large stray file is not loaded whole.
std::string ReadSmallFile(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return text;
    char buf[1024];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 4096) text.append(buf, n);
    std::fclose(f);
    return text;
}

}  // namespace

ChannelDirectory::ChannelDirectory(const std::string& channel) {
    const std::string runtime = ketu::os::RuntimeFolder();
    if (runtime.empty()) return;
    const std::string rtc = runtime + "/rtc";
    std::string name = ketu::os::EncodeObjectName(channel);
    // File systems commonly limit one name to 255 bytes, so a long encoded name is replaced by its
    // hashed form.
    if (name.size() > 200) name = ketu::os::HashObjectName(channel);
    const std::string folder = rtc + "/" + name;
    // The outer folder has to be made first; folder_ stays empty unless both succeed.
    if (MakeFolder(rtc) && MakeFolder(folder)) folder_ = folder;
}

bool ChannelDirectory::Publish(const ChannelEntry& entry) const {
    if (!valid()) return false;
    const std::string path = folder_ + "/" + std::to_string(entry.uid);
    // The pid keeps two processes that publish the same uid from writing to one temporary file. A
    // name like "7.tmp1234" is not all digits, so Scan passes over it.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text = FormatEntry(entry);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    // The rename replaces an older entry in one step; on failure the older entry stays and the
    // temporary file is removed.
    if (!written || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void ChannelDirectory::Remove(uint32_t uid) const {
    if (valid()) unlink((folder_ + "/" + std::to_string(uid)).c_str());
}

std::vector<ChannelEntry> ChannelDirectory::Scan(std::vector<uint32_t>* stale) const {
    std::vector<ChannelEntry> entries;
    if (!valid()) return entries;
    DIR* dir = opendir(folder_.c_str());
    if (!dir) return entries;
    while (dirent* d = readdir(dir)) {
        const std::string name = d->d_name;
        // Skips ".", ".." and temporary files.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string path = folder_ + "/" + name;
        auto entry = ParseEntry(ReadSmallFile(path));
        // The name has to be the uid as Publish writes it: "007" holding uid=7 is passed over.
        // Such files and unreadable ones are left in place.
        if (!entry || std::to_string(entry->uid) != name) continue;
        if (!ketu::os::IsProcessAlive(entry->pid)) {
            // Left behind by a participant that died: nobody else will take it away.
            unlink(path.c_str());
            if (stale) stale->push_back(entry->uid);
            continue;
        }
        entries.push_back(*entry);
    }
    closedir(dir);
    return entries;
}

}  // namespace agora::rtc::engine
