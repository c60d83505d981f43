// MD5 message digest (RFC 1321), used by the digest helpers of StringUtil and the file helpers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZRPW::internal {

class Md5 {
public:
    static constexpr std::size_t kDigestSize = 16;

    Md5() { Reset(); }

    void Reset();
    void Update(const void* data, std::size_t length);
    // Pads, appends the bit length and writes the digest; the object must be Reset() before reuse.
    void Final(unsigned char out[kDigestSize]);

    static void Digest(const void* data, std::size_t length, unsigned char out[kDigestSize]);

private:
    void Transform(const unsigned char block[64]);

    std::uint32_t count_[2];  // message length in bits, low word first
    std::uint32_t state_[4];  // chaining words A, B, C, D
    unsigned char buffer_[64];
    unsigned char digest_[kDigestSize];
};

}  // namespace ZRPW::internal
