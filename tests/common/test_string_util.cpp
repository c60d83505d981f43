/*
 * Checks the StringUtil helpers for formatting, numbers, digests, Base64, splitting, replacing,
 * cutting and URLs, largely through tables of inputs and expected results. The tables fix edge
 * cases as well as normal use, so a changed row means changed behaviour for callers. Digests are
 * compared as hex text, which makes those tests depend on Hex2String too. ReplaceAll is also run
 * on random words against a simple reference that restarts its search after each replacement.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "PwCommon/StringUtil.h"

using ZRPW::StringUtil;

namespace {

// Uses the std::string form, so NUL bytes inside the data are hashed too. The 16 digest bytes
// become 32 lowercase hex digits.
std::string Md5Text(const std::string& data) {
    unsigned char digest[16];
    StringUtil::String2Md5(data, digest);
    return StringUtil::Hex2String(digest, 16);
}

// Byte i is (i * 7 + 3) mod 256: 3, 10, 17 and so on, wrapping from 255 at i = 36 to 6 at i = 37.
// As 7 is odd, 256 bytes in a row hold each value once, with a NUL at i = 219. The digests in the
// boundary test depend on this formula.
std::string PatternBytes(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

// The plain rule: every search starts again at `start`. Only usable where it ends.
bool ReferenceReplaceAll(std::string& text, const std::string& oldText, const std::string& newText,
                         std::size_t start, int maxSteps) {
    // True needs a search that finds nothing within maxSteps, so a limit of 10 allows nine
    // replacements at the most. On false the text has been changed but is not settled, and the
    // caller must drop it.
    for (int step = 0; step < maxSteps; ++step) {
        const std::size_t found = text.find(oldText, start);
        if (found == std::string::npos) return true;
        text.replace(found, oldText.size(), newText);
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Formatting and numbers

TEST(StringUtilFormat, NarrowGivesTheWholeText) {
    EXPECT_EQ(StringUtil::StdFormatA("%d", 5), "5");
    EXPECT_EQ(StringUtil::StdFormatA("%s-%03d", "id", 7), "id-007");
    EXPECT_EQ(StringUtil::StdFormatA("%s", ""), "");
    const std::string longText(5000, 'x');
    EXPECT_EQ(StringUtil::StdFormatA("<%s>", longText.c_str()), "<" + longText + ">");
    // A null format gives empty text instead of reaching the formatter.
    const char* noFormat = nullptr;
    EXPECT_EQ(StringUtil::StdFormatA(noFormat), "");
}

// vswprintf reports a full buffer just as a failure and does not tell the needed size, unlike its
// narrow counterpart. The buffer must therefore be enlarged and the call repeated.
TEST(StringUtilFormat, WideGrowsUntilTheTextFits) {
    EXPECT_EQ(StringUtil::StdFormatW(L"%d", 5), L"5");
    EXPECT_EQ(StringUtil::StdFormatW(L"%ls=%d", L"\u4e2d", -3), L"\u4e2d=-3");
    // Far beyond the first buffer size.
    const std::wstring longText(100000, L'w');
    EXPECT_EQ(StringUtil::StdFormatW(L"[%ls]", longText.c_str()), L"[" + longText + L"]");
    EXPECT_EQ(StringUtil::StdFormatW(nullptr), L"");
}

// An encoding error gives the same negative result as a buffer that is too small, so the growing
// has to stop at some point or this call would not return.
TEST(StringUtilFormat, WideEncodingErrorGivesEmptyText) {
    // A narrow argument that the C locale cannot convert fails at every buffer size.
    EXPECT_EQ(StringUtil::StdFormatW(L"%s", "\xE4\xB8\xAD"), L"");
}

// INT_MIN and LLONG_MIN have no positive counterpart, so a conversion that first negates the
// number would overflow on them. Floats come out with two decimals.
TEST(StringUtilNumbers, Formats) {
    EXPECT_EQ(StringUtil::Int2String(0), "0");
    EXPECT_EQ(StringUtil::Int2String(-42), "-42");
    EXPECT_EQ(StringUtil::Int2String(INT_MIN), "-2147483648");
    EXPECT_EQ(StringUtil::Int642String(1703123456789LL), "1703123456789");
    EXPECT_EQ(StringUtil::Int642String(LLONG_MIN), "-9223372036854775808");
    EXPECT_EQ(StringUtil::Float2String(2.0), "2.00");
    EXPECT_EQ(StringUtil::Float2String(3.14159), "3.14");
    EXPECT_EQ(StringUtil::Float2String(-0.5), "-0.50");
}

// The digits at the very end of the text count, and nothing before them: "12a34" gives 34, and
// "12a" gives 0 because it ends in a letter. 4294967296 is 2^32 and wraps to 0.
TEST(StringUtilNumbers, String2UnsignIntReadsTrailingDigits) {
    const struct {
        const char* text;
        unsigned int value;
    } cases[] = {
        {"id123", 123},
        {"12a34", 34},
        {"", 0},
        {"12a", 0},
        {"v12", 12},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"4294967296", 0u},  // wraps like unsigned 32-bit arithmetic
        {"x 9", 9},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtil::String2UnsignInt(c.text), c.value) << c.text;
}

TEST(StringUtilNumbers, GuidIs32UpperHexDigitsAndNew) {
    const std::string first = StringUtil::GetGuid();
    const std::string second = StringUtil::GetGuid();
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos) << first;
    // In the 8-4-4-4-12 layout without hyphens, the version digit opens the third group, at index
    // 8 + 4 = 12.
    EXPECT_EQ(first[12], '4') << "version-4 GUID expected: " << first;
    EXPECT_NE(first, second);
}

// Two lowercase digits per byte, with the leading zero kept: 0x0A becomes "0a". A null pointer or
// a zero length gives empty text.
TEST(StringUtilNumbers, Hex2String) {
    unsigned char bytes[] = {0x0A, 0xFF, 0x00, 0x7B};
    EXPECT_EQ(StringUtil::Hex2String(bytes, 2), "0aff");
    EXPECT_EQ(StringUtil::Hex2String(bytes, 4), "0aff007b");
    EXPECT_EQ(StringUtil::Hex2String(nullptr, 4), "");
    EXPECT_EQ(StringUtil::Hex2String(bytes, 0), "");
}

// ASCII letters change while the bytes C3 84, a UTF-8 letter, stay as they are. The argument
// itself is modified, so ToUpper starts from the lowered text.
TEST(StringUtilCase, ChangesTheArgumentAndReturnsACopy) {
    std::string text = "MiXeD 123 \xC3\x84";
    EXPECT_EQ(StringUtil::ToLower(text), "mixed 123 \xC3\x84");
    EXPECT_EQ(text, "mixed 123 \xC3\x84");
    EXPECT_EQ(StringUtil::ToUpper(text), "MIXED 123 \xC3\x84");
    EXPECT_EQ(text, "MIXED 123 \xC3\x84");
}

// ---------------------------------------------------------------------------------------------
// Digests

TEST(StringUtilMd5, Rfc1321TestSuite) {
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Text(c.text), c.digest) << c.text;
        unsigned char digest[16];
        StringUtil::String2Md5(c.text, digest);  // C-string form
        EXPECT_EQ(StringUtil::Hex2String(digest, 16), c.digest) << c.text;
    }
}

// MD5 works on 64-byte blocks and appends one marker byte and an 8-byte length. With 55 bytes that
// fits exactly, 55 + 1 + 8 = 64; 56 bytes need a further block. 119 and 120 are the same edge one
// block later.
TEST(StringUtilMd5, BlockAndPaddingBoundaries) {
    // Reference digests from an independent implementation (Python's hashlib).
    const struct {
        std::size_t length;
        const char* digest;
    } cases[] = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"},   {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {57, "1c805dd236c35cab25fcb1bc73802c51"},   {63, "a62f6d59e837867693f042f5b8f5a236"},
        {64, "7160b8fb5e9e4023d549c3971fbaeead"},   {65, "70bd662e7aefbda85a0f7244167b7897"},
        {119, "e84905d4214f4d1ca56c2cdcc152b143"},  {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
        {127, "acce2474d6cc8302120d09c818d17ef7"},  {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
        {1000, "10046f077f2082ac19676b8079f1cb1a"},
    };
    for (const auto& c : cases) {
        std::string data = PatternBytes(c.length);
        EXPECT_EQ(Md5Text(data), c.digest) << c.length;
        unsigned char digest[16];
        StringUtil::Buffer2Md5(reinterpret_cast<unsigned char*>(&data[0]),
                               static_cast<unsigned int>(data.size()), digest);
        EXPECT_EQ(StringUtil::Hex2String(digest, 16), c.digest) << c.length;
    }
    // 1000000 / 64 is exactly 15625, so the last block processed consists of padding alone.
    EXPECT_EQ(Md5Text(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

// The pointer form sees "ab" because it ends at the first NUL, while the std::string form hashes
// all five bytes.
TEST(StringUtilMd5, StringFormKeepsNulsCStringStopsAtThem) {
    const std::string withNul("ab\0cd", 5);
    EXPECT_EQ(Md5Text(withNul), "5d622b3d4d8cc07754fd386e7f29326e");
    unsigned char digest[16];
    StringUtil::String2Md5(withNul.c_str(), digest);
    EXPECT_EQ(StringUtil::Hex2String(digest, 16), Md5Text("ab"));
}

TEST(StringUtilMd5, Buffer2Md5NumberIsFirstFourDigestBytesLittleEndian) {
    // MD5("") starts d4 1d 8c d9.
    unsigned char empty = 0;
    // The first digest byte is the lowest one of the number, so d4 1d 8c d9 reads as 0xd98c1dd4.
    // The digest argument is left out here, and the length 0 comes with a valid pointer.
    EXPECT_EQ(StringUtil::Buffer2Md5(&empty, 0), 0xd98c1dd4u);
    std::string abc = "abc";  // 90 01 50 98 ...
    EXPECT_EQ(StringUtil::Buffer2Md5(reinterpret_cast<unsigned char*>(&abc[0]), 3), 0x98500190u);
}

// ---------------------------------------------------------------------------------------------
// Base64

TEST(StringUtilBase64, Rfc4648Vectors) {
    const struct {
        const char* data;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::Base64Encode(c.data), c.encoded) << c.data;
        EXPECT_EQ(StringUtil::Base64Decode(c.encoded), c.data) << c.encoded;
    }
}

TEST(StringUtilBase64, RoundTripsEveryByteAndLength) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    for (std::size_t n = 0; n <= all.size(); ++n) {
        // Takes the last n bytes, so the start moves through the byte values while the lengths
        // cover each remainder modulo 3, and with it each form of padding.
        const std::string data = all.substr(all.size() - n);  // ends with 0xFF, starts anywhere
        const std::string encoded = StringUtil::Base64Encode(data);
        // Each started group of three bytes takes four characters: n = 4 gives (4 + 2) / 3 * 4 =
        // 8.
        EXPECT_EQ(encoded.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(StringUtil::Base64Decode(encoded), data) << n;
    }
    const std::string nuls(7, '\0');
    EXPECT_EQ(StringUtil::Base64Decode(StringUtil::Base64Encode(nuls)), nuls);
}

TEST(StringUtilBase64, InvalidInputGivesEmptyText) {
    // Refused are lengths that are not a multiple of four, characters outside the alphabet,
    // whitespace included, and "=" anywhere but at the end, as in "Zg==Zm8=". The literal with
    // \x80 is split because the escape would otherwise take the following A's as hex digits. Empty
    // input gives the same result, so a caller cannot tell an error from no data by the return
    // value.
    const char* cases[] = {
        "",
        "Zm9",
        "Zm9vY",
        "Zm*v",
        "Zm9v\x80"
        "AAA",
        "Zg==Zm8=",
        "=Zm9",
        "Z===",
        "====",
        "Zm9v Zm9",
        "Zg=A",
        "Zm9v\n",
    };
    for (const char* c : cases) EXPECT_EQ(StringUtil::Base64Decode(c), "") << c;
}

// ---------------------------------------------------------------------------------------------
// Splitting

TEST(StringUtilSplit, VectorFormTable) {
    // With keepEmpty, n separators give n + 1 parts: the three commas in "a,,b," make four, and
    // empty text makes one empty part. Without it, empty parts are dropped and empty text adds
    // nothing.
    const struct {
        const char* text;
        int keepEmpty;
        std::vector<std::string> parts;
    } cases[] = {
        {"a,,b,", 1, {"a", "", "b", ""}},
        {"a,,b,", 0, {"a", "b"}},
        {"", 1, {""}},
        {"", 0, {}},
        {",", 1, {"", ""}},
        {"abc", 0, {"abc"}},
    };
    for (const auto& c : cases) {
        // The vector is filled beforehand to show that parts are appended and earlier contents
        // stay.
        std::vector<std::string> out = {"kept"};
        StringUtil::SplitStringA(c.text, ',', out, c.keepEmpty);
        std::vector<std::string> expected = {"kept"};
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(out, expected) << c.text << " keep=" << c.keepEmpty;
    }
}

// The set collects across calls as well. Duplicates merge, and the empty part behind "x," enters
// because that call keeps empty parts.
TEST(StringUtilSplit, SetAndWideForms) {
    std::set<std::string> set;
    StringUtil::SplitStringA("b,a,b,,", ',', set, 0);
    EXPECT_EQ(set, (std::set<std::string>{"a", "b"}));
    StringUtil::SplitStringA("c", ',', set, 1);
    StringUtil::SplitStringA("x,", ',', set, 1);
    EXPECT_EQ(set, (std::set<std::string>{"", "a", "b", "c", "x"}));

    std::vector<std::wstring> wide;
    StringUtil::SplitStringW(L"\u4e2d;;\u6587", L';', wide, 1);
    EXPECT_EQ(wide, (std::vector<std::wstring>{L"\u4e2d", L"", L"\u6587"}));
}

// ---------------------------------------------------------------------------------------------
// Replacing and cutting

TEST(StringUtilReplace, ReplaceAllTable) {
    // Rescanning works like this: "aaab" with ab -> ba becomes "aaba", "abaa", "baaa". With start
    // 2, "xaaab" stops at "xabaa", because the remaining "ab" begins at index 1, before the start.
    // A replacement that contains the searched text is not searched again, so "xax" grows just
    // once per match.
    const struct {
        const char* text;
        const char* oldText;
        const char* newText;
        unsigned int start;
        const char* expected;
    } cases[] = {
        {"http://a/http://b", "http://", "", 0, "a/b"},
        {"aaa", "a", "a", 0, "aaa"},    // equal texts: unchanged
        {"abc", "", "x", 0, "abc"},     // empty searched text: unchanged, ends
        {"xax", "a", "aa", 0, "xaax"},  // replacement contains the searched text: ends
        {"abab", "ab", "abab", 0, "abababab"},
        {"a-a-a", "a", "b", 2, "a-b-b"},  // start position respected
        {"abc", "c", "d", 10, "abc"},     // start beyond the end
        // Text formed from the surroundings by a replacement is replaced again.
        {"aab", "ab", "b", 0, "b"},
        {"aaab", "ab", "ba", 0, "baaa"},
        {"xaaab", "ab", "ba", 2, "xabaa"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        std::string& result = StringUtil::ReplaceAll(text, c.oldText, c.newText, c.start);
        // The result must be the argument itself and not a copy, so that callers can chain on it.
        EXPECT_EQ(&result, &text);
        EXPECT_EQ(text, c.expected) << c.text << " " << c.oldText << "->" << c.newText;
    }
}

TEST(StringUtilReplace, ReplaceAllMatchesRestartingSearchWhereThatEnds) {
    // The implementation rescans only near each replacement; the result must be the one of
    // searching again from the start position every time.
    std::mt19937 random(12345);
    // Two letters alone make matches frequent, and also matches that form anew from a replacement
    // and its surroundings.
    auto word = [&](int minLength, int maxLength) {
        std::string w(std::uniform_int_distribution<int>(minLength, maxLength)(random), 'a');
        for (char& c : w) c = "ab"[random() % 2];
        return w;
    };
    int compared = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string oldText = word(1, 3);
        const std::string newText = word(0, 3);
        // With such a pair the restarting search finds its own output again and would not end
        // after a first match, so there is no reference result to compare with.
        if (newText.find(oldText) != std::string::npos) continue;
        const std::string text = word(0, 12);
        // Ranges from 0 to 3 while the text may be empty, so starts beyond the end are covered
        // too.
        const unsigned int start = random() % 4;
        std::string expected = text;
        if (!ReferenceReplaceAll(expected, oldText, newText, start, 10)) continue;
        std::string actual = text;
        StringUtil::ReplaceAll(actual, oldText, newText, start);
        ASSERT_EQ(actual, expected) << text << " " << oldText << "->" << newText << " @" << start;
        ++compared;
    }
    // Both skips above could quietly empty the test; this makes sure enough of the 4000 rounds
    // were really compared.
    EXPECT_GT(compared, 1000);
}

// The first steps are "aab", "abbaa", "bbaabaa", two characters more each time. For length 3 the
// limit is (3 + 1)^2 = 16 replacements, hence at most 3 + 2 * 16 = 35 characters.
TEST(StringUtilReplace, ReplaceAllEndsWhenReplacementKeepsRecreatingTheText) {
    // "ab" -> "bbaa" forms a new "ab" with the text before it on every step, for ever.
    std::string text = "aab";
    StringUtil::ReplaceAll(text, "ab", "bbaa", 0);
    EXPECT_GT(text.size(), 3u);
    EXPECT_LE(text.size(), 3u + 2u * 16u);  // at most (length + 1)^2 replacements
}

TEST(StringUtilReplace, ReplaceAllWide) {
    std::wstring text = L"https://\u4e2d/https://x";
    std::wstring oldText = L"https://";
    std::wstring newText = L"";
    StringUtil::ReplaceAll(text, oldText, newText, 0);
    EXPECT_EQ(text, L"\u4e2d/x");

    std::wstring grow = L"a1a";
    std::wstring one = L"1";
    std::wstring ones = L"11";
    StringUtil::ReplaceAll(grow, one, ones, 0);
    EXPECT_EQ(grow, L"a11a");

    std::wstring self = L"abc";
    // Replacing in place would alter the searched text midway, so the function has to be done with
    // it, or hold its own copy, before it changes the text.
    StringUtil::ReplaceAll(self, self, newText, 0);  // searched text aliases the text
    EXPECT_EQ(self, L"");
}

// Each replacement is left as it stands and the search goes on behind it, so "aa" with a -> aa
// ends at "aaaa". The argument is modified, as the second call on the wide text shows, and it may
// also serve as its own searched text.
TEST(StringUtilReplace, ReplaceAllDistinct) {
    std::string text = "aa";
    EXPECT_EQ(StringUtil::ReplaceAllDistinct(text, "a", "aa"), "aaaa");
    text = "abcabc";
    EXPECT_EQ(StringUtil::ReplaceAllDistinct(text, "bc", ""), "aa");
    text = "abc";
    EXPECT_EQ(StringUtil::ReplaceAllDistinct(text, "", "x"), "abc");
    text = "abc";
    EXPECT_EQ(StringUtil::ReplaceAllDistinct(text, text, "x"), "x");

    std::wstring wide = L"\u4e2d\u4e2d";
    EXPECT_EQ(StringUtil::ReplaceAllDistinct(wide, L"\u4e2d", L"\u4e2d\u6587"),
              L"\u4e2d\u6587\u4e2d\u6587");
    EXPECT_EQ(StringUtil::ReplaceAllDistinct(wide, L"", L"x"), L"\u4e2d\u6587\u4e2d\u6587");
}

TEST(StringUtilCut, SubStringTable) {
    // The search for the end marker begins one character after the start marker. In "a[]x]b" the
    // first "]" is therefore part of the result "]x", and in "a[]b" no end is left. A missing or
    // empty marker gives empty text.
    const struct {
        const char* text;
        const char* begin;
        const char* end;
        const char* expected;
    } cases[] = {
        {"a[x]b", "[", "]", "x"},   {"a[]b", "[", "]", ""},  // end marker right behind the start
                                                             // marker is skipped
        {"a[]x]b", "[", "]", "]x"}, {"k=<<v>>", "<<", ">>", "v"}, {"", "[", "]", ""},
        {"a[x]", "", "]", ""},      {"a[x]", "[", "", ""},        {"ax]", "[", "]", ""},
        {"a[x", "[", "]", ""},      {"ab[", "[", "]", ""},  // start marker at the very end
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtil::SubString(c.text, c.begin, c.end), c.expected) << c.text;
}

// Spaces at the ends are removed, but a tab is kept and stops the trimming. Text made of spaces
// alone comes back unchanged, so a caller cannot use an empty result to detect blank input.
TEST(StringUtilCut, TrimTable) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"  p q  ", "p q"}, {"   ", "   "},   {"", ""},
        {"\tx\t", "\tx\t"}, {" \tx ", "\tx"}, {"x", "x"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(StringUtil::Trim(text), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(text, c.text);
    }
}

// ---------------------------------------------------------------------------------------------
// URL helpers

TEST(StringUtilUrl, DomainAndScheme) {
    const struct {
        const char* url;
        const char* domain;
        const char* withScheme;
        const char* withoutHead;
    } cases[] = {
        {"https://a.b/c", "a.b", "https://a.b", "a.b/c"},
        {"http://a.b/x/y", "a.b", "http://a.b", "a.b/x/y"},
        {"a.b", "a.b", "http://a.b", "a.b"},
        {"a.b/c", "a.b", "http://a.b", "a.b/c"},
        {"a.b:8080/p", "a.b:8080", "http://a.b:8080", "a.b:8080/p"},
        {"http://a.b/?next=https://c", "http:", "https://http:", "http://a.b/?next=c"},
        {"", "", "http://", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::Url2Domain(c.url), c.domain) << c.url;
        EXPECT_EQ(StringUtil::Url2DomainHasHttpType(c.url), c.withScheme) << c.url;
        EXPECT_EQ(StringUtil::UrlDeleteHttpHead(c.url), c.withoutHead) << c.url;
    }
}

TEST(StringUtilUrl, Params) {
    using Map = std::map<std::string, std::string>;
    // A part must hold exactly one "=": z has none and w=1=2 has two, so both are dropped. For a
    // repeated name the first value stays, so x is 1 and not 9.
    EXPECT_EQ(StringUtil::Url2Params("http://h/p?x=1&y=&z&w=1=2&x=9"),
              (Map{{"x", "1"}, {"y", ""}}));
    EXPECT_EQ(StringUtil::Url2Params("x=1"), (Map{{"x", "1"}}));
    EXPECT_EQ(StringUtil::Url2Params("http://h/p?"), Map{});
    EXPECT_EQ(StringUtil::Url2Params(""), Map{});
    // Values stay percent-encoded, so a caller has to decode them itself. An empty name is
    // accepted as a key.
    EXPECT_EQ(StringUtil::Url2Params("h?a=%20b&=v"), (Map{{"a", "%20b"}, {"", "v"}}));
}

// A space becomes "+", so a real plus must be written as %2B to survive decoding. Multi-byte
// characters are escaped byte by byte with uppercase digits.
TEST(StringUtilUrl, EncodeTable) {
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"a b", "a+b"},
        {"/", "%2F"},
        {"Az09-_.~", "Az09-_.~"},
        {"\xE4\xB8\xAD", "%E4%B8%AD"},
        {"a=1&b", "a%3D1%26b"},
        {"+%", "%2B%25"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringUtil::UrlEncode(c.text), c.encoded) << c.text;
        EXPECT_EQ(StringUtil::UrlDecode(c.encoded), c.text) << c.encoded;
    }
}

// Covers NUL and the bytes above 0x7F, which break code that stops at NUL or uses a signed char as
// an index.
TEST(StringUtilUrl, DecodeRoundTripsEveryByte) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(StringUtil::UrlDecode(StringUtil::UrlEncode(all)), all);
}

TEST(StringUtilUrl, DecodeEdgeCases) {
    // A "%" is decoded when two letters or digits follow and is otherwise copied. In "%%41" the
    // first one is followed by "%4" and stays, then %41 gives A. Letters past F count on from 16,
    // so %G0 is 16 * 16 + 0 = 256, which leaves 0 in eight bits.
    const struct {
        std::string text;
        std::string decoded;
    } cases[] = {
        {"%e4%B8%aD", "\xE4\xB8\xAD"},  // either case
        {"%", "%"},                     // nothing behind the "%"
        {"a%4", "a%4"},                 // one character behind it
        {"%%41", "%A"},
        {"%-1x", "%-1x"},
        {"%G0", std::string(1, '\0')},  // "G" counts 16; the byte keeps 8 bits
        {"%zz", "S"},                   // 35 * 16 + 35 = 595 -> 0x53
        {"1+1", "1 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(StringUtil::UrlDecode(c.text), c.decoded) << c.text;
}
