// Readers of page data: the page sends ids as numbers or as digit texts and geometry as
// fractional CSS pixels.
#pragma once

#include <QRect>
#include <string>

#include "PwCommon/Json.h"

// The member `key` of `value` as int: an integer gives its value, a text its leading decimal
// number (atoi rules), anything else 0; 0 for a null value. Looking a key up in an array, a
// number or a text throws the JSON library's logic error.
int GetJsonInt(const Json::Value& value, const char* key);

// Nearest integer, halves towards positive infinity (2.5 -> 3, -2.5 -> -2). Values beyond the
// int range saturate; NaN gives 0.
int RoundHalfUp(double x);

// Inclusive rectangle from rounded x, y, width, height: right = left + width - 1.
QRect ZRJSMakeRect(double x, double y, double width, double height);

// Reads the four numbers under the given keys (double conversion, null gives 0).
QRect ZRJSReadRect(const Json::Value& value, const char* xKey, const char* yKey,
                   const char* widthKey, const char* heightKey);

// Parses page JSON the way every event does; false (root untouched) when it does not parse.
bool ZRJSParseJson(const std::string& text, Json::Value* root);

// A text that the event keeps in the local ANSI code page.
std::string ZRJSLocalText(const Json::Value& value);
