/*
 * Turns loosely typed page values into ints, rectangles and local texts. A rectangle passes from
 * ZRJSReadRect through ZRJSMakeRect to RoundHalfUp, and out-of-range numbers are clamped on the
 * way instead of overflowing.
 */
#include "pagedata/ZRJSPageData.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "PwCommon/StringUtil.h"

namespace {

int SaturateToInt(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// atoi's grammar without its undefined overflow: out-of-range texts saturate.
int LeadingInt(const char* text) {
    const long v = std::strtol(text, nullptr, 10);
    return SaturateToInt(v);
}

}  // namespace

int GetJsonInt(const Json::Value& value, const char* key) {
    if (value.isNull()) return 0;
    const Json::Value& member = value[key];
    // A fraction such as 2.5 or a number beyond the int range is not isInt and falls through to 0;
    // only texts saturate.
    if (member.isInt()) return member.asInt();
    if (member.isString()) return LeadingInt(member.asCString());
    return 0;
}

int RoundHalfUp(double x) {
    if (std::isnan(x)) return 0;
    // Casting a double outside the int range is undefined; page geometry must not crash us.
    if (x >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (x <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (x >= 0) return SaturateToInt(static_cast<long long>(x + 0.5));
    // The cast truncates towards zero, so negatives are split into a whole number c below x and a
    // positive rest. For -2.6, c is -3 and the rest 0.4 + 0.5 becomes 0, giving -3; for -2.5 the
    // rest 1.0 gives -2.
    const double c = std::trunc(x - 1);
    return SaturateToInt(static_cast<long long>(c) + static_cast<long long>(x - c + 0.5));
}

QRect ZRJSMakeRect(double x, double y, double width, double height) {
    const long long left = RoundHalfUp(x);
    const long long top = RoundHalfUp(y);
    // Summed as long long so that left plus width cannot overflow before it is clamped. With x
    // 10.4 and width 100.5 the edges are 10 and 110; a width of 0 gives right = left - 1, Qt's
    // empty rectangle.
    const long long right = left + RoundHalfUp(width) - 1;
    const long long bottom = top + RoundHalfUp(height) - 1;
    QRect rect;
    rect.setCoords(static_cast<int>(left), static_cast<int>(top), SaturateToInt(right),
                   SaturateToInt(bottom));
    return rect;
}

QRect ZRJSReadRect(const Json::Value& value, const char* xKey, const char* yKey,
                   const char* widthKey, const char* heightKey) {
    const double x = value[xKey].asDouble();
    const double y = value[yKey].asDouble();
    const double width = value[widthKey].asDouble();
    const double height = value[heightKey].asDouble();
    return ZRJSMakeRect(x, y, width, height);
}

bool ZRJSParseJson(const std::string& text, Json::Value* root) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) return false;
    } catch (const Json::Exception&) {
        // Nesting beyond the reader's limit: not a document we take.
        return false;
    }
    *root = std::move(parsed);
    return true;
}

std::string ZRJSLocalText(const Json::Value& value) {
    return ZRPW::StringUtil::Utf82Asci(value.asString());
}
