// Text that arrives from pages and services: URLs, query strings, Base64, code-page bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "PwCommon/StringUtil.h"

using ZRPW::StringUtil;

// Round trips are checked for equality; the other calls only have to return without a crash or an
// escaping exception.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    StringUtil::Base64Decode(text);
    if (StringUtil::Base64Decode(StringUtil::Base64Encode(text)) != text && !text.empty()) {
        __builtin_trap();
    }
    if (StringUtil::UrlDecode(StringUtil::UrlEncode(text)) != text) __builtin_trap();

    // The round trip above decodes only well-formed text; here the raw input can hold broken
    // escapes.
    StringUtil::UrlDecode(text);
    StringUtil::Url2Params(text);
    StringUtil::Url2Domain(text);
    StringUtil::Url2DomainHasHttpType(text);
    StringUtil::UrlDeleteHttpHead(text);
    StringUtil::String2UnsignInt(text);

    // With "abab", cut is 2, and subject, pattern and replacement are all "ab". The replacement
    // starts with the pattern, so a replace that rescanned its own output would never end. cut
    // never passes size, so substr cannot throw, even on empty input.
    const std::size_t cut = size / 2;
    std::string subject = text.substr(0, cut);
    StringUtil::ReplaceAll(subject, text.substr(cut, 2), text.substr(cut), 0);
    std::string distinct = text.substr(0, cut);
    StringUtil::ReplaceAllDistinct(distinct, text.substr(cut, 3), text.substr(cut));
    StringUtil::SubString(text, text.substr(0, 1), text.substr(cut, 1));

    std::vector<std::string> parts;
    StringUtil::SplitStringA(text, ',', parts, 1);

    StringUtil::Utf82Unicode(text);
    StringUtil::Utf82Asci(text);
    StringUtil::Asci2Utf8(text);
    StringUtil::IsvalidAsci(text);
    std::wstring wide(64, L'\0');
    // length goes in as the buffer's 64 characters, which longer input can exceed.
    unsigned long length = static_cast<unsigned long>(wide.size());
    StringUtil::Utf82Unicode(text, wide.data(), &length);
    return 0;
}
