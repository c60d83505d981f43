// The collector's record: one JSON object per event, members sorted by name in byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ketu/analytics/Properties.h"

namespace ketu::analytics {

// The two kit versions the system ships. They share the record, batch and body formats and
// differ in a few details (the version texts, "_track_id", the user agent, staging).
enum class KitVersion { V0_1, V0_4 };

const char* KitVersionText(KitVersion version);  // "0.1", "0.4"
std::string KitUserAgent(KitVersion version);    // "SensorsAnalytics CPP SDK 0.x"

// Longest accepted string value, in bytes; a longer one is left out of the properties.
constexpr size_t kMaxStringValueBytes = 8192;
constexpr size_t kMaxNameLength = 100;
constexpr size_t kMaxDistinctIdLength = 255;

// What a record carries besides the event itself.
struct RecordContext {
    KitVersion version = KitVersion::V0_4;
    std::string distinctId;
    bool loginId = false;
};

// The record's text escaping: backspace, tab, line feed, form feed, carriage return, the
// double quote and the backslash get a backslash; every other byte stays as it is.
std::string EscapeJsonString(std::string_view text);

// 1 to 100 characters of letters, digits, "_" and "$", not beginning with a digit.
bool IsValidName(std::string_view name);
// 1 to 255 bytes.
bool IsValidDistinctId(std::string_view id);
// Well-formed UTF-8 without control characters other than tab, line feed and carriage return.
bool IsWellFormedText(std::string_view text);

// "%04d-%02d-%02d %02d:%02d:%02d.%03d" in local time.
std::string FormatLocalDateTime(DateTime time);
// Six significant digits.
std::string FormatNumber(double value);

// The kit's own super properties: "$lib" "cpp" and "$lib_version".
Properties KitSuperProperties(KitVersion version);

// Builds one record of event with superProperties overlaid by eventProperties. nowMs is the
// record's time unless "$time" is given; trackId is written as "_track_id" by version 0.1
// only. Returns nothing when the event or a property is refused; each refusal and each value
// left out writes a message to standard error.
std::optional<std::string> BuildRecord(const RecordContext& context, const std::string& event,
                                       const Properties& superProperties,
                                       const Properties& eventProperties, std::int64_t nowMs,
                                       std::int32_t trackId);

}  // namespace ketu::analytics
