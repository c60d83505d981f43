// Independent decoding of what the kit sends, so that tests never trust the kit's own encoder.
#pragma once

#include <zlib.h>

#include <string>
#include <vector>

namespace testsupport {

// Takes a request body back to batch text, undoing frame, percent-encoding, base64 and gzip in
// that order, while Join builds the text a test expects. Faults in the frame, base64 or gzip come
// back as a marker in angle brackets, so the caller's comparison fails and prints it. DecodeBody
// feeds each result straight to the next step, so a base64 fault ends up as "<bad gzip>".
inline std::string UrlDecode(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after it; a malformed or cut-off one stays in the output
        // as plain text, and its '%' is then refused by Base64Decode.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
            hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

inline std::string Base64Decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = value(c);
        if (v < 0) return "<bad base64>";
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        // Each character adds 6 bits and a byte leaves once 8 are waiting: "Zg==" gives 25 and 32,
        // 12 bits, so 'f' comes out and the 4 padding bits are dropped.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

inline std::string Gunzip(const std::string& data) {
    z_stream zs{};
    // Adding 16 to the window bits makes zlib accept a gzip wrapper and nothing else.
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<inflate init failed>";
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buf[16384];
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    } while (rc == Z_OK);
    inflateEnd(&zs);
    // Truncated or empty input ends the loop with Z_BUF_ERROR, so partial output is not returned
    // as a result.
    return rc == Z_STREAM_END ? out : "<bad gzip>";
}

// "data_list=<...>&gzip=1" back to the batch text; "<...>" markers on any mismatch.
inline std::string DecodeBody(const std::string& body) {
    const std::string prefix = "data_list=";
    const std::string suffix = "&gzip=1";
    if (body.size() < prefix.size() + suffix.size() || body.compare(0, prefix.size(), prefix) ||
        body.compare(body.size() - suffix.size(), suffix.size(), suffix)) {
        return "<bad body frame>";
    }
    std::string encoded = body.substr(prefix.size(), body.size() - prefix.size() - suffix.size());
    return Gunzip(Base64Decode(UrlDecode(encoded)));
}

inline std::string Join(const std::vector<std::string>& records) {
    std::string out = "[";
    for (size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
    return out + "]";
}

}  // namespace testsupport
