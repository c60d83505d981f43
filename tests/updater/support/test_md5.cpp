/*
 * Checks the MD5 class and the file helper against known digests, the md5sum tool and each other.
 * Bytes enter an Md5 object through its constructor or Update, from memory or from a stream, and
 * asking for the digest finishes the object. FileMd5 answers an empty string when it can't read,
 * which differs from the digest of an empty file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ketuupdate/Md5.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

using namespace ketuupdate;

namespace {
// Makes the 80-byte case, which is longer than one 64-byte MD5 block.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}
}  // namespace

TEST(Md5Test, Rfc1321Suite) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {Repeat("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5(c.first).HexDigest(), c.second) << c.first;
        EXPECT_EQ(Md5Hex(c.first), c.second);
        // The same bytes added piece by piece.
        Md5 pieces;
        // Single bytes force the digest to collect partial blocks across calls. The 62-byte case
        // also leaves no room for the length in its first block, so the padding spills into a
        // second one.
        for (char ch : c.first) pieces.Update(&ch, 1);
        EXPECT_EQ(pieces.HexDigest(), c.second);
    }
    // The explicit length keeps the NUL and the "b" behind it; the literal alone would end after
    // "a".
    EXPECT_EQ(Md5Hex(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");
}

TEST(Md5Test, FinishesOnce) {
    Md5 md5("abc");
    const std::string first = md5.HexDigest();
    // HexDigest has already finished the object, so this Update must change nothing.
    md5.Update("more");
    EXPECT_EQ(md5.HexDigest(), first);
    EXPECT_EQ(md5.Digest()[0], 0x90);
}

TEST(Md5Test, Streams) {
    // 5000 bytes are 78 full blocks and 8 bytes more, so the stream doesn't end on a block
    // boundary.
    const std::string text(5000, 'q');
    std::istringstream in(text);
    Md5 md5;
    md5.Update(in);
    EXPECT_EQ(md5.HexDigest(), Md5Hex(text));

    std::istringstream failed("abc");
    // The stream still holds "abc", but with failbit set no byte can be read, so the result is the
    // digest of no input.
    failed.setstate(std::ios::failbit);
    Md5 nothing;
    nothing.Update(failed);
    EXPECT_EQ(nothing.HexDigest(), Md5Hex(""));
}

TEST(FileMd5Test, MatchesMd5sum) {
    testsupport::TempDir dir;
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + 7);
    const std::string path = dir.write("big.bin", content);
    testsupport::ChildProcess md5sum;
    ASSERT_TRUE(md5sum.Start({"md5sum", path}));
    std::string line;
    ASSERT_TRUE(md5sum.ReadLine(line, std::chrono::seconds(30)));
    // md5sum prints the 32 hex digits first and the file name after them.
    EXPECT_EQ(FileMd5(path), line.substr(0, 32));
    EXPECT_EQ(FileMd5(path), Md5Hex(content));
}

TEST(FileMd5Test, EmptyMissingAndUnreadable) {
    testsupport::TempDir dir;
    EXPECT_EQ(FileMd5(dir.write("empty", "")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(FileMd5(dir.file("missing")), "");
    EXPECT_EQ(FileMd5(dir.path()), "");  // a folder has no bytes to digest
    const std::string secret = dir.write("secret", "abc");
    ASSERT_EQ(::chmod(secret.c_str(), 0), 0);
    // Other users must be able to pass through the folder, so that a failed read comes from the
    // file's own mode.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // As another user the file exists but can't be read: no digest, not the empty one.
    const int result = testsupport::RunWithoutRoot([&] { return FileMd5(secret).empty() ? 0 : 1; });
    // This value is tested first, so that a system where the user can't be changed leads to a skip
    // and not a failure.
    if (result == testsupport::kCannotDropRoot) GTEST_SKIP() << "cannot drop root";
    EXPECT_EQ(result, 0);
}
