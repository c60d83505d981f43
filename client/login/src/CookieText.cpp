/*
 * Translates between the browser library's JSON cookie messages and the client's tokens. Reading
 * picks the two known token cookies out of an array and ignores the other names; writing builds
 * the classroom cookies, or just their names, from the same name constants, so that setting and
 * deleting address the same cookies. Nothing is kept between calls.
 */
#include "login/CookieText.h"

#include "PwCommon/Json.h"
#include "PwCommon/StringUtil.h"
#include "pagedata/ZRJSPageData.h"

namespace {

constexpr const char* kSignInCookie = "user-token";
constexpr const char* kTokenCookie = "qjx-token";
constexpr const char* kTypeCookie = "qjx-type";
constexpr const char* kStudentType = "s";

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer leave out line breaks and padding.
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

Json::Value Cookie(const char* name, const std::string& value, const std::string& domain) {
    Json::Value cookie(Json::objectValue);
    cookie["name"] = name;
    cookie["value"] = value;
    cookie["path"] = "/";
    cookie["domain"] = domain;
    return cookie;
}

}  // namespace

// Tokens are appended without clearing the vector first, and repeated cookies each give an entry.
bool ReadTokenCookies(const std::string& text, std::vector<CookieToken>* tokens) {
    Json::Value root;
    if (!ZRJSParseJson(text, &root) || !root.isArray()) return false;
    for (const Json::Value& element : root) {
        // The accessors below would throw on anything else.
        if (!element.isObject()) continue;
        // On a const value a missing member reads as null instead of being created, and the string
        // check then skips the element.
        const Json::Value& name = element["name"];
        const Json::Value& value = element["value"];
        if (!name.isString() || !value.isString()) continue;
        const std::string cookieName = name.asString();
        if (cookieName == kSignInCookie) {
            // Decoding turns a stored "a%2Bb" back into the token "a+b".
            tokens->push_back({CookieToken::SignIn, ZRPW::StringUtil::UrlDecode(value.asString())});
        } else if (cookieName == kTokenCookie) {
            tokens->push_back(
                {CookieToken::Classroom, ZRPW::StringUtil::UrlDecode(value.asString())});
        }
    }
    return true;
}

std::string ClassroomCookiesJson(const std::string& token, const std::string& domain) {
    Json::Value cookies(Json::arrayValue);
    cookies.append(Cookie(kTokenCookie, token, domain));
    cookies.append(Cookie(kTypeCookie, kStudentType, domain));
    return Compact(cookies);
}

std::string ClassroomCookieNamesJson() {
    Json::Value names(Json::arrayValue);
    names.append(kTokenCookie);
    names.append(kTypeCookie);
    return Compact(names);
}
