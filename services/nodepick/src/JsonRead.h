// Tolerant readers of service replies: a value of the wrong kind reads as absent, never throws.
#pragma once

#include <string>

#include "PwCommon/Json.h"

namespace nodepick {

bool ParseJson(const std::string& text, Json::Value& root);
// The member of that name of an object; null when absent or when root is not an object.
const Json::Value* FindMember(const Json::Value& root, const std::string& name);
// An integral number (or a real within int range, truncated); false for anything else.
bool ReadInt(const Json::Value& value, int& out);

}  // namespace nodepick
