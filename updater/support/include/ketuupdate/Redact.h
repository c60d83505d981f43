// Texts on their way to a log line, the console or an analytics event.
#pragma once

#include <string>

namespace ketuupdate {

// The text with the values of URL query parameters that look secret ("token", "key", "secret",
// "password", "sign", "auth" ...) replaced by "***". A value ends at "&", "#", a blank, a quote
// or a backslash, so URLs inside JSON or quoted command-line words keep the text around them.
std::string RedactSecrets(const std::string& text);

}  // namespace ketuupdate
