/*
 * Builds the form body that carries a batch to the collector. The records, already JSON objects,
 * are joined into an array, and that text is compressed, written as Base64 and then
 * percent-encoded. The functions share no state, and an empty body from the last step tells the
 * caller that compression failed.
 */
#include "ketu/analytics/Encoding.h"

#include <zlib.h>

#include <climits>

namespace ketu::analytics {

std::string JoinBatch(const std::vector<std::string>& records) {
    // Two brackets and a comma between neighbours: three records of 10 bytes need 2 + 2 + 30 = 34
    // bytes. No records give "[]".
    size_t size = 2 + (records.empty() ? 0 : records.size() - 1);
    for (const auto& r : records) size += r.size();
    std::string out;
    out.reserve(size);
    out += '[';
    for (size_t i = 0; i < records.size(); ++i) {
        if (i) out += ',';
        out += records[i];
    }
    out += ']';
    return out;
}

bool GzipCompress(std::string_view data, std::string& out) {
    out.clear();
    // zlib counts its input in a 32-bit uInt, so a larger size would be cut short by the cast
    // below.
    if (data.size() > UINT_MAX) return false;
    z_stream zs{};
    // 15 window bits + 16: the gzip wrapper.
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // deflateBound gives the worst-case size, so that one deflate call can finish the whole
    // stream.
    out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, Z_FINISH);
    size_t produced = zs.total_out;
    deflateEnd(&zs);
    // Anything but Z_STREAM_END means that the stream is incomplete, and no partial output is
    // handed over.
    if (rc != Z_STREAM_END) {
        out.clear();
        return false;
    }
    out.resize(produced);
    return true;
}

std::string Base64Encode(std::string_view data) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of up to three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t n = data.size();
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes form 24 bits, read as four 6-bit indexes: "Man" becomes "TWFu".
        unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over fills two characters and two pads, "M" giving "TQ=="; two bytes fill
    // three and one pad, "Ma" giving "TWE=".
    if (n - i == 1) {
        unsigned v = p[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        unsigned v = (p[i] << 16) | (p[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string UrlEncode(std::string_view data) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 3 / 2);
    for (char ch : data) {
        auto c = static_cast<unsigned char>(ch);
        // The Base64 characters "+", "/" and "=" are not kept and become %2B, %2F and %3D; in a
        // form body a bare "+" would be read as a space.
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.' || c == '~';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string EncodeBatchBody(std::string_view batch) {
    std::string gz;
    if (!GzipCompress(batch, gz)) return {};
    return "data_list=" + UrlEncode(Base64Encode(gz)) + "&gzip=1";
}

}  // namespace ketu::analytics
