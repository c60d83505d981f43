// MD5 (RFC 1321) of texts, streams and files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

namespace ketuupdate {

class Md5 {
public:
    Md5();
    // Reset, then Update(text).
    explicit Md5(const std::string& text);
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void Update(const void* data, std::size_t size);
    void Update(const std::string& text) { Update(text.data(), text.size()); }
    // Reads the stream to its end; does nothing on a stream that has already failed.
    void Update(std::istream& stream);

    // Finishes the context once; later calls give the same digest and Update does nothing.
    std::array<std::uint8_t, 16> Digest();
    // 32 lower-case hexadecimal digits.
    std::string HexDigest();

private:
    void Finish();

    void* ctx_ = nullptr;  // EVP_MD_CTX
    std::array<std::uint8_t, 16> digest_{};
    bool finished_ = false;
};

// Hex digest of a text.
std::string Md5Hex(const std::string& text);

// Hex digest of a file's bytes, read in chunks. Empty text when the file is missing or can't
// be read.
std::string FileMd5(const std::string& path);

}  // namespace ketuupdate
