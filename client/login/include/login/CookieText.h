// The JSON texts of the cookie messages: the cookie array the browser library answers with, and
// the client's own two classroom cookies.
#pragma once

#include <string>
#include <vector>

struct CookieToken {
    enum Kind { SignIn, Classroom };  // "user-token", "qjx-token"
    Kind kind;
    std::string value;  // URL-decoded
};

// The tokens of a cookie array, in the array's order. False when the text is no JSON array;
// an element that is no object, or whose name or value is no text, is skipped.
bool ReadTokenCookies(const std::string& text, std::vector<CookieToken>* tokens);

// Compact JSON array of the "qjx-token" (value token) and "qjx-type" ("s") cookies for a domain.
std::string ClassroomCookiesJson(const std::string& token, const std::string& domain);

// Compact JSON array of the two classroom cookies' names.
std::string ClassroomCookieNamesJson();
