/*
 * Checks an event with its properties and writes it as one JSON record. Three property sets are
 * merged, the names are checked, "$time" and "$project" are lifted out to become members of the
 * record, and values that can't be sent are dropped. Only then is the text put together, by
 * helpers that escape and format but don't check, so checking has to come first. A bad name or a
 * wrongly typed special property refuses the whole event, a bad value only costs that property.
 */
#include "ketu/analytics/Record.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <vector>

namespace ketu::analytics {
namespace {

// Only writes the message; whether the event or just a value is lost is up to the caller.
void Refuse(const std::string& why) {
    std::cerr << "SensorsAnalytics SDK: " << why << std::endl;
}

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    out += EscapeJsonString(text);
    out += '"';
}

// Why a value can't be sent, or empty when it can.
std::string ValueProblem(const PropertyValue& value) {
    auto textProblem = [](const std::string& text) -> std::string {
        // Counts bytes, not characters: 2731 characters of three bytes make 8193 and are too long.
        if (text.size() > kMaxStringValueBytes) return "longer than 8192 bytes";
        if (!IsWellFormedText(text)) return "not well-formed UTF-8 text";
        return {};
    };
    if (auto* text = std::get_if<std::string>(&value)) return textProblem(*text);
    if (auto* list = std::get_if<std::vector<std::string>>(&value)) {
        for (const auto& item : *list) {
            std::string problem = textProblem(item);
            // One bad item rules out the whole list, so a list is never sent with gaps.
            if (!problem.empty()) return "a list item is " + problem;
        }
    }
    // nan and inf have no JSON form.
    if (auto* number = std::get_if<double>(&value); number && !std::isfinite(*number))
        return "not a finite number";
    return {};
}

// Picks the overload for the type the variant holds. Nothing is checked here: a nan would come out
// as bare text that is not JSON, so values must have passed ValueProblem.
void AppendValue(std::string& out, const PropertyValue& value) {
    struct Writer {
        std::string& out;
        void operator()(const std::string& v) { AppendQuoted(out, v); }
        void operator()(std::int64_t v) { out += std::to_string(v); }
        void operator()(double v) { out += FormatNumber(v); }
        void operator()(bool v) { out += v ? "true" : "false"; }
        void operator()(const std::vector<std::string>& v) {
            out += '[';
            for (size_t i = 0; i < v.size(); ++i) {
                if (i) out += ',';
                AppendQuoted(out, v[i]);
            }
            out += ']';
        }
        void operator()(DateTime v) { AppendQuoted(out, FormatLocalDateTime(v)); }
    };
    std::visit(Writer{out}, value);
}

}  // namespace

const char* KitVersionText(KitVersion version) {
    return version == KitVersion::V0_1 ? "0.1" : "0.4";
}

std::string KitUserAgent(KitVersion version) {
    return std::string("SensorsAnalytics CPP SDK ") + KitVersionText(version);
}

std::string EscapeJsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    // Works byte by byte. The bytes of a multi-byte UTF-8 character are all 0x80 or above, so they
    // match no case and pass through whole.
    for (char c : text) {
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool IsValidName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '$';
        if (!ok) return false;
    }
    return true;
}

bool IsValidDistinctId(std::string_view id) {
    return !id.empty() && id.size() <= kMaxDistinctIdLength;
}

// Decodes each character and checks its code point, because valid-looking lead and continuation
// bytes can still spell a forbidden code.
bool IsWellFormedText(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return false;
            ++p;
            continue;
        }
        int extra;
        unsigned min;
        unsigned code;
        // 0xc0 and 0xc1 are left out because they could only spell ASCII in two bytes, and leads
        // above 0xf4 because they lie beyond U+10FFFF.
        if (c >= 0xc2 && c <= 0xdf) {
            extra = 1, min = 0x80, code = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2, min = 0x800, code = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its continuation bytes must all fit. A two-byte lead at the very end
        // has end - p = 1, which is not more than extra = 1, so it is refused.
        if (end - p <= extra) return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xc0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the
            // euro sign.
            code = (code << 6) | (p[i] & 0x3f);
        }
        // Refuses overlong forms, such as E0 80 80, which decodes to 0 though three bytes start at
        // 0x800, and the surrogates, which UTF-8 doesn't allow.
        if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
        p += extra + 1;
    }
    return true;
}

std::string FormatLocalDateTime(DateTime time) {
    std::int64_t ms = time.msSinceEpoch;
    std::int64_t seconds = ms / 1000;
    int millis = static_cast<int>(ms % 1000);
    // Division rounds towards zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1 ms,
    // which becomes -1 s and 999 ms.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // The reentrant form fills the caller's own struct, so threads can format times at once.
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buf;
}

std::string FormatNumber(double value) {
    char buf[64];
    // Larger numbers lose digits and change form: 1234567.0 is written as 1.23457e+06.
    std::snprintf(buf, sizeof buf, "%.6g", value);
    return buf;
}

Properties KitSuperProperties(KitVersion version) {
    Properties p;
    p.SetString("$lib", "cpp");
    p.SetString("$lib_version", KitVersionText(version));
    return p;
}

std::optional<std::string> BuildRecord(const RecordContext& context, const std::string& event,
                                       const Properties& superProperties,
                                       const Properties& eventProperties, std::int64_t nowMs,
                                       std::int32_t trackId) {
    if (!IsValidName(event)) {
        Refuse("the event name \"" + event + "\" is invalid");
        return std::nullopt;
    }
    // Later overlays win: an event property beats a registered super property, which beats the
    // kit's own.
    Properties merged = KitSuperProperties(context.version);
    merged.Overlay(superProperties);
    merged.Overlay(eventProperties);

    // Names are checked after the merge, so a registered super property with a bad name refuses
    // every event it is merged into.
    for (const auto& [key, value] : merged.values()) {
        if (!IsValidName(key)) {
            Refuse("the property name \"" + key + "\" is invalid");
            return std::nullopt;
        }
    }
    std::int64_t time = nowMs;
    if (const PropertyValue* v = merged.Find("$time")) {
        auto* dt = std::get_if<DateTime>(v);
        if (!dt) {
            Refuse("the property \"$time\" must be a date-time");
            return std::nullopt;
        }
        // The time is copied before Remove, which destroys the value that dt points to. The same
        // order holds for "$project" below.
        time = dt->msSinceEpoch;
        merged.Remove("$time");
    }
    std::optional<std::string> project;
    if (const PropertyValue* v = merged.Find("$project")) {
        auto* text = std::get_if<std::string>(v);
        if (!text) {
            Refuse("the property \"$project\" must be a string");
            return std::nullopt;
        }
        project = *text;
        merged.Remove("$project");
    }
    // Names are collected first and removed afterwards, since erasing the current entry would
    // break the loop over the map.
    std::vector<std::string> leftOut;
    for (const auto& [key, value] : merged.values()) {
        std::string problem = ValueProblem(value);
        if (!problem.empty()) {
            Refuse("the value of \"" + key + "\" is " + problem + "; it is left out");
            leftOut.push_back(key);
        }
    }
    for (const auto& key : leftOut) merged.Remove(key);
    // Set after the merge, so it replaces a value that the caller gave under this name.
    if (context.loginId) merged.SetBool("$is_login_id", true);

    // Members in byte order of their names: "_track_id" < "distinct_id" < "event" < "lib" <
    // "project" < "properties" < "time" < "type".
    std::string out = "{";
    if (context.version == KitVersion::V0_1) {
        out += "\"_track_id\":" + std::to_string(trackId) + ",";
    }
    out += "\"distinct_id\":";
    AppendQuoted(out, context.distinctId);
    out += ",\"event\":";
    AppendQuoted(out, event);
    // Always describes the kit itself, even when the caller has replaced "$lib" among the
    // properties.
    out += ",\"lib\":{\"$lib\":\"cpp\",\"$lib_method\":\"code\",\"$lib_version\":\"";
    out += KitVersionText(context.version);
    out += "\"}";
    if (project) {
        out += ",\"project\":";
        AppendQuoted(out, *project);
    }
    out += ",\"properties\":{";
    bool first = true;
    // The map is already sorted by name, so the properties come out in byte order without further
    // work.
    for (const auto& [key, value] : merged.values()) {
        if (!first) out += ',';
        first = false;
        AppendQuoted(out, key);
        out += ':';
        AppendValue(out, value);
    }
    out += "},\"time\":" + std::to_string(time) + ",\"type\":\"track\"}";
    return out;
}

}  // namespace ketu::analytics
