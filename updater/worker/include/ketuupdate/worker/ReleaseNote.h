// The texts of the update channel: the release note the client's update service answers with,
// and the progress and result texts the worker sends back.
#pragma once

#include <cstdint>
#include <string>

namespace ketuupdate {

// What the last update check learned from the release note.
struct CheckResult {
    int status = 0;
    std::string title;       // version of the offered package; names the staging lock
    std::string content;     // release text
    std::string updateType;  // install strategy ("RECOMMEND", "FORCE", "background")
    std::string url;         // package URL
};

// Reads a release note into *result. Members are stored one by one as they pass (status, then
// data.title, data.content, data.updateType, data.url), so a note rejected at a later member
// leaves the earlier ones replaced. Valid when "status" is the text of 1 and "data" is present;
// a "data" that is not an object ends the reading (valid, nothing more replaced); otherwise its
// four members must be texts and the url must contain "zip".
bool ParseReleaseNote(const std::string& body, CheckResult* result);

// The download result text: {"result":"...","msg":"..."}, compact.
std::string MakeResultJson(const std::string& result, const std::string& msg);

// The result word of a downloader result: 0 "CANCEL", 1 "IGNORE", 3 "SUCCESS", else "FAILED".
const char* DownloadResultText(int downloadResult);

// The progress text: { "total": "T", "now": "N", "speed": "S" } (values as JSON texts).
std::string MakeProgressJson(std::uint64_t total, std::uint64_t now, std::uint64_t speed);

}  // namespace ketuupdate
