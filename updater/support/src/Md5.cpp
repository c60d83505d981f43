/*
 * Computes MD5 digests of memory, streams and whole files through an OpenSSL EVP context. Update
 * feeds the context, and the first Digest or HexDigest closes it through Finish; after that,
 * further updates are ignored and the stored digest is returned again. Without a usable context
 * the digest is sixteen zero bytes, whereas FileMd5 reports a failed open or read as an empty
 * string.
 */
#include "ketuupdate/Md5.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <istream>
#include <vector>

namespace ketuupdate {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

EVP_MD_CTX* Ctx(void* p) {
    return static_cast<EVP_MD_CTX*>(p);
}

std::string ToHex(const std::array<std::uint8_t, 16>& digest) {
    static const char kHex[] = "0123456789abcdef";
    std::string out(32, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // High nibble first, so the byte 0x3A becomes "3a".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    // A context that fails to initialise is freed and nulled, so null is the single mark of
    // failure that Update and Finish test.
    if (ctx_ != nullptr && EVP_DigestInit_ex(Ctx(ctx_), EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(Ctx(ctx_));
        ctx_ = nullptr;
    }
}

Md5::Md5(const std::string& text) : Md5() {
    Update(text);
}

Md5::~Md5() {
    // EVP_MD_CTX_free accepts null, so a failed construction needs no check.
    EVP_MD_CTX_free(Ctx(ctx_));
}

void Md5::Update(const void* data, std::size_t size) {
    if (finished_ || ctx_ == nullptr || size == 0) return;
    EVP_DigestUpdate(Ctx(ctx_), data, size);
}

void Md5::Update(std::istream& stream) {
    if (!stream) return;
    std::vector<char> buffer(kChunk);
    while (stream) {
        stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize got = stream.gcount();
        // The last read comes up short and puts the stream in a failed state, but its bytes still
        // count: 300 KiB arrive as 262144 and then 45056 bytes.
        if (got > 0) Update(buffer.data(), static_cast<std::size_t>(got));
    }
}

void Md5::Finish() {
    if (finished_) return;
    // Set before finalising, because the context must not be finalised twice.
    finished_ = true;
    unsigned length = 0;
    if (ctx_ == nullptr || EVP_DigestFinal_ex(Ctx(ctx_), digest_.data(), &length) != 1) {
        digest_.fill(0);
    }
}

std::array<std::uint8_t, 16> Md5::Digest() {
    Finish();
    return digest_;
}

std::string Md5::HexDigest() {
    return ToHex(Digest());
}

std::string Md5Hex(const std::string& text) {
    return Md5(text).HexDigest();
}

std::string FileMd5(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    Md5 md5;
    std::vector<char> buffer(kChunk);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;  // a digest of part of the file would look like a real one
            break;
        }
        if (n == 0) break;
        md5.Update(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok ? md5.HexDigest() : std::string();
}

}  // namespace ketuupdate
