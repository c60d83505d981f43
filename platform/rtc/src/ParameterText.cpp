#include "ParameterText.h"

#include <memory>

namespace agora::rtc::engine {

bool ParseParameterText(const std::string& text, Json::Value* out) {
    if (text.size() > 64 * 1024) return false;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), out, &errors);
    } catch (const Json::Exception&) {
        // Nesting beyond the stack limit is reported by a throw; here it is a bad text.
        return false;
    }
}

}  // namespace agora::rtc::engine
