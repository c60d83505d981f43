/*
 * Reads the release note of an update check into a CheckResult and builds the JSON texts for
 * download results and progress. ParseReleaseNote checks the note from the outside in (syntax,
 * status, data, then the four texts) and stops at the first failure. What it has stored by then
 * stays stored, so a caller should use the result only after true.
 */
#include "ketuupdate/worker/ReleaseNote.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>

#include "ketuupdate/HttpDownLoader.h"
#include "ketuupdate/Numbers.h"

namespace ketuupdate {

namespace {

using rapidjson::Value;

std::string TextOf(const Value& value) {
    return std::string(value.GetString(), value.GetStringLength());
}

// A member that must be a JSON text; false when it is missing or of another type.
bool ReadText(const Value& object, const char* name, std::string* out) {
    // FindMember reports a missing name through MemberEnd(), whereas rapidjson's operator[]
    // asserts that the member exists.
    const Value::ConstMemberIterator it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString()) {
        return false;
    }
    *out = TextOf(it->value);
    return true;
}

}  // namespace

bool ParseReleaseNote(const std::string& body, CheckResult* result) {
    if (result == nullptr) {
        return false;
    }
    rapidjson::Document doc;
    // Iterative: a deeply nested body from the network cannot exhaust the stack.
    doc.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        return false;
    }
    std::string status;
    // The status must be a JSON string: {"status":"1"} passes this step, {"status":1} does not.
    if (!ReadText(doc, "status", &status)) {
        return false;
    }
    // Stored before it is judged, so a rejected note still replaces the old status.
    result->status = LeadingInt(status);
    if (result->status != 1) {
        return false;
    }
    const Value::ConstMemberIterator data = doc.FindMember("data");
    if (data == doc.MemberEnd()) {
        return false;
    }
    // With "data":null the answer is true while title and url keep their earlier values, so true
    // alone does not mean that this note offered a package.
    if (!data->value.IsObject()) {
        return true;  // "no update": nothing more to read
    }
    const Value& fields = data->value;
    if (!ReadText(fields, "title", &result->title) ||
        !ReadText(fields, "content", &result->content) ||
        !ReadText(fields, "updateType", &result->updateType) ||
        !ReadText(fields, "url", &result->url)) {
        return false;
    }
    // A case-sensitive search of the whole URL: "/a.zip?v=2" passes, "/a.ZIP" fails, and the url
    // stays stored either way.
    return result->url.find("zip") != std::string::npos;
}

std::string MakeResultJson(const std::string& result, const std::string& msg) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("result");
    // The writer escapes quotes, backslashes and control characters, so any msg keeps the JSON
    // well formed.
    writer.String(result.data(), static_cast<rapidjson::SizeType>(result.size()));
    writer.Key("msg");
    writer.String(msg.data(), static_cast<rapidjson::SizeType>(msg.size()));
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Unlisted values fall to "FAILED", including the kFailed reported for a package that did not
// verify. The returned literals are static and must not be freed.
const char* DownloadResultText(int downloadResult) {
    switch (downloadResult) {
        case static_cast<int>(zhttp::DownloadResult::kCancelled):
            return "CANCEL";
        case static_cast<int>(zhttp::DownloadResult::kAlreadyDownloading):
            return "IGNORE";
        case static_cast<int>(zhttp::DownloadResult::kSuccess):
            return "SUCCESS";
        default:
            return "FAILED";
    }
}

std::string MakeProgressJson(std::uint64_t total, std::uint64_t now, std::uint64_t speed) {
    // Plain concatenation is enough because std::to_string of an unsigned number gives only
    // digits, with nothing to escape.
    return "{ \"total\": \"" + std::to_string(total) + "\", \"now\": \"" + std::to_string(now) +
           "\", \"speed\": \"" + std::to_string(speed) + "\" }";
}

}  // namespace ketuupdate
