// The JSON library that PwCommon carries for its users (Json::Value, Json::Reader,
// Json::FastWriter).
#pragma once

#include <json/json.h>
