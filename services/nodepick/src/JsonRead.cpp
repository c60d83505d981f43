/*
 * Wraps JsonCpp so that a reply is parsed by ParseJson, searched by FindMember and converted by
 * ReadInt, with failure shown by false or null.
 */
#include "JsonRead.h"

#include <climits>
#include <memory>

namespace nodepick {

bool ParseJson(const std::string& text, Json::Value& root) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
}

bool ReadInt(const Json::Value& value, int& out) {
    if (value.isInt()) {
        out = value.asInt();
        return true;
    }
    // The range is tested before the cast because converting a double outside int range is
    // undefined: 3.7 reads as 3, 3e9 is refused.
    if (value.isDouble() && value.asDouble() >= INT_MIN && value.asDouble() <= INT_MAX) {
        out = static_cast<int>(value.asDouble());
        return true;
    }
    return false;
}

const Json::Value* FindMember(const Json::Value& root, const std::string& name) {
    if (!root.isObject()) return nullptr;
    return root.find(name.data(), name.data() + name.size());
}

}  // namespace nodepick
