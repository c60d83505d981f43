// The body of a batch POST: "data_list=" + URL-encoded Base64 of the gzip of the batch text
// + "&gzip=1".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ketu::analytics {

// "[" record "," record ... "]".
std::string JoinBatch(const std::vector<std::string>& records);

// gzip wrapper, deflate level 9, memory level 8, default strategy. False when zlib fails.
bool GzipCompress(std::string_view data, std::string& out);
// RFC 4648 alphabet, padded with "=".
std::string Base64Encode(std::string_view data);
// Letters, digits, "-", "_", ".", "~" kept; every other byte as "%XX" (upper-case hex).
std::string UrlEncode(std::string_view data);

// The whole form body for a batch text; empty when compression fails.
std::string EncodeBatchBody(std::string_view batch);

}  // namespace ketu::analytics
