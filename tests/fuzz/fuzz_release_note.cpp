// Release notes come from the update service; result texts carry the downloader's messages.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ketuupdate/Redact.h"
#include "ketuupdate/worker/ReleaseNote.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    ketuupdate::CheckResult result;
    const bool valid = ketuupdate::ParseReleaseNote(body, &result);
    if (valid && result.status != 1) {
        __builtin_trap();  // a valid note always has status 1
    }
    if (valid && !result.url.empty() && result.url.find("zip") == std::string::npos) {
        __builtin_trap();
    }

    // A refused note goes to the log and analytics masked; masking twice changes nothing more.
    const std::string masked = ketuupdate::RedactSecrets(body);
    if (ketuupdate::RedactSecrets(masked) != masked) __builtin_trap();

    // The result text is JSON whatever the message holds, and reads back to the same bytes.
    const std::string json = ketuupdate::MakeResultJson("FAILED", body);
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("msg") ||
        std::string(doc["msg"].GetString(), doc["msg"].GetStringLength()) != body) {
        __builtin_trap();
    }
    return 0;
}
