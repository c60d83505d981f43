// Helpers shared by the audio-cache tests.
#pragma once

#include <openssl/evp.h>

#include <cstdio>
#include <string>

namespace testsupport {

// The cache file name of a key, computed with OpenSSL as an independent reference.
inline std::string CacheName(const std::string& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(key.data(), key.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char byte[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
        hex += byte;
    }
    return hex + ".mp3";
}

}  // namespace testsupport
