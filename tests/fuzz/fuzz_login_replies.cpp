// Sign-in input: the cookie arrays the browser library answers with and the classroom services'
// replies, each input given to both readers; the classroom cookies written for any token stay
// one JSON array of two cookies. Anything escaping, or any memory fault, is a finding.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "PwCommon/Json.h"
#include "login/CookieText.h"
#include "login/LoginReply.h"
#include "pagedata/ZRJSPageData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<CookieToken> tokens;
    if (!ReadTokenCookies(text, &tokens) && !tokens.empty()) std::abort();
    for (const CookieToken& token : tokens) {
        // Decoding never grows a value.
        if (token.value.size() > size) std::abort();
    }

    const LoginReply reply = ParseLoginReply(QByteArray(text.data(), static_cast<int>(size)));
    if (!reply.isJson && (reply.code != 0 || !reply.msg.isEmpty() || !reply.tokenUrl.isEmpty()))
        std::abort();

    Json::Value cookies;
    if (!ZRJSParseJson(ClassroomCookiesJson(text, text), &cookies) || !cookies.isArray() ||
        cookies.size() != 2) {
        std::abort();
    }
    return 0;
}
