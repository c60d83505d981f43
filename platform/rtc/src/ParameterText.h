// The JSON texts of the parameter interface, read strictly: one value, nothing after it.
#pragma once

#include <json/json.h>

#include <string>

namespace agora::rtc::engine {

bool ParseParameterText(const std::string& text, Json::Value* out);

}  // namespace agora::rtc::engine
