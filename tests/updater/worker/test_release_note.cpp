/*
 * Checks the JSON the worker reads and writes: release notes coming in, result and progress texts
 * going out. ParseReleaseNote writes into a CheckResult the caller already holds, member by
 * member, and stops at the first one it refuses. A false return therefore does not mean an
 * unchanged result, which is why the note cases compare all five fields after each call. The
 * writer tests compare exact text, blanks and escapes included.
 */
#include <gtest/gtest.h>

#include <string>

#include "ketuupdate/worker/ReleaseNote.h"

using ketuupdate::CheckResult;
using ketuupdate::DownloadResultText;
using ketuupdate::MakeProgressJson;
using ketuupdate::MakeResultJson;
using ketuupdate::ParseReleaseNote;

namespace {

// Each field has a value that no case body contains, so a field left alone can be told from one
// that was overwritten.
CheckResult Earlier() {
    CheckResult r;
    r.status = 7;
    r.title = "old-title";
    r.content = "old-content";
    r.updateType = "old-type";
    r.url = "http://old/p.zip";
    return r;
}

// Validity and stored fields are separate expectations, because a refused note may still have
// replaced some of the fields.
struct NoteCase {
    const char* name;
    std::string body;
    bool valid;
    CheckResult expected;  // what the result holds afterwards, starting from Earlier()
};

CheckResult With(int status, const char* title, const char* content, const char* type,
                 const char* url) {
    CheckResult r;
    r.status = status;
    r.title = title;
    r.content = content;
    r.updateType = type;
    r.url = url;
    return r;
}

}  // namespace

TEST(ReleaseNote, MembersAreStoredInOrderAsTheyPass) {
    // Members are taken in the order status, title, content, updateType, url. With content
    // missing, title becomes "3.0" while updateType and url stay old, although the body supplies
    // both. A body that is not well-formed JSON as a whole changes nothing, so trailing garbage
    // leaves status at 7 even though "1" comes first.
    const NoteCase cases[] = {
        {"full note",
         R"({"status":"1","data":{"title":"2.1.0","content":"fixes","updateType":"background","url":"http://h/p/app.zip"}})",
         true, With(1, "2.1.0", "fixes", "background", "http://h/p/app.zip")},
        {"data null keeps the earlier fields", R"({"status":"1","data":null})", true,
         With(1, "old-title", "old-content", "old-type", "http://old/p.zip")},
        {"data a number", R"({"status":"1","data":5})", true,
         With(1, "old-title", "old-content", "old-type", "http://old/p.zip")},
        {"status 2 is stored, note invalid", R"({"status":"2","data":null})", false,
         With(2, "old-title", "old-content", "old-type", "http://old/p.zip")},
        {"status leading digits", R"({"status":"1abc","data":null})", true,
         With(1, "old-title", "old-content", "old-type", "http://old/p.zip")},
        {"status as a number is refused", R"({"status":1,"data":null})", false, Earlier()},
        {"status missing", R"({"data":null})", false, Earlier()},
        {"data missing", R"({"status":"1"})", false,
         With(1, "old-title", "old-content", "old-type", "http://old/p.zip")},
        {"title null",
         R"({"status":"1","data":{"title":null,"content":"c","updateType":"t","url":"zip"}})",
         false, With(1, "old-title", "old-content", "old-type", "http://old/p.zip")},
        {"content missing leaves title replaced",
         R"({"status":"1","data":{"title":"3.0","updateType":"t","url":"x.zip"}})", false,
         With(1, "3.0", "old-content", "old-type", "http://old/p.zip")},
        {"updateType a number",
         R"({"status":"1","data":{"title":"3.0","content":"c","updateType":4,"url":"x.zip"}})",
         false, With(1, "3.0", "c", "old-type", "http://old/p.zip")},
        {"url without zip is stored yet refused",
         R"({"status":"1","data":{"title":"3.0","content":"c","updateType":"FORCE","url":"http://h/app.tar"}})",
         false, With(1, "3.0", "c", "FORCE", "http://h/app.tar")},
        {"zip anywhere in the url",
         R"({"status":"1","data":{"title":"3.0","content":"c","updateType":"FORCE","url":"http://zip.host/"}})",
         true, With(1, "3.0", "c", "FORCE", "http://zip.host/")},
        {"not json", "status=1", false, Earlier()},
        {"an array", R"([{"status":"1","data":null}])", false, Earlier()},
        {"empty", "", false, Earlier()},
        {"trailing garbage", R"({"status":"1","data":null} x)", false, Earlier()},
    };
    for (const NoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilt for each case, since the parser would otherwise add to what the previous case
        // stored.
        CheckResult result = Earlier();
        EXPECT_EQ(c.valid, ParseReleaseNote(c.body, &result));
        EXPECT_EQ(c.expected.status, result.status);
        EXPECT_EQ(c.expected.title, result.title);
        EXPECT_EQ(c.expected.content, result.content);
        EXPECT_EQ(c.expected.updateType, result.updateType);
        EXPECT_EQ(c.expected.url, result.url);
    }
}

TEST(ReleaseNote, HostileBodiesAreRefusedSafely) {
    CheckResult result;
    // Nesting this deep would exhaust the stack of a parser that recurses without a limit.
    EXPECT_FALSE(ParseReleaseNote(std::string(200000, '['), &result));
    // The explicit length of 15 carries the NUL and the closing brace into the string; without it
    // the text would end after 13 bytes.
    EXPECT_FALSE(ParseReleaseNote(std::string("{\"status\":\"1\"\0}", 15), &result));
    // A null result pointer yields false even for a body that is valid.
    EXPECT_FALSE(ParseReleaseNote(R"({"status":"1","data":null})", nullptr));
    // An escaped NUL inside a text is kept as a byte, not a terminator.
    ASSERT_TRUE(ParseReleaseNote(
        R"({"status":"1","data":{"title":"a\u0000b","content":"","updateType":"","url":"zip"}})",
        &result));
    // Built with its length of 3, as a plain literal would end at the NUL and compare as "a".
    EXPECT_EQ(std::string("a\0b", 3), result.title);
}

TEST(ResultJson, TwoCompactStringMembersWithEscaping) {
    EXPECT_EQ(R"({"result":"FAILED","msg":"startDownload error"})",
              MakeResultJson("FAILED", "startDownload error"));
    // The backslash, the quotes and the line break all come out escaped; in the raw string "\n" is
    // two characters.
    EXPECT_EQ(R"({"result":"SUCCESS","msg":"C:\\a \"b\"\n"})",
              MakeResultJson("SUCCESS", "C:\\a \"b\"\n"));
    EXPECT_EQ(R"({"result":"","msg":""})", MakeResultJson("", ""));
}

TEST(ResultJson, DownloaderResultWords) {
    EXPECT_STREQ("CANCEL", DownloadResultText(0));
    EXPECT_STREQ("IGNORE", DownloadResultText(1));
    EXPECT_STREQ("FAILED", DownloadResultText(2));
    EXPECT_STREQ("SUCCESS", DownloadResultText(3));
    // Codes outside 0 to 3, negative ones included, read as FAILED, so an unknown code is not
    // taken for success.
    EXPECT_STREQ("FAILED", DownloadResultText(-1));
    EXPECT_STREQ("FAILED", DownloadResultText(42));
}

TEST(ProgressJson, BlanksAndUnsignedTexts) {
    // Unlike the result text, this one has blanks inside the braces and after the colons, and its
    // numbers are quoted. The highest 64-bit value below would come out negative if it were
    // formatted as signed.
    EXPECT_EQ(R"({ "total": "100", "now": "50", "speed": "7" })", MakeProgressJson(100, 50, 7));
    EXPECT_EQ(R"({ "total": "18446744073709551615", "now": "0", "speed": "0" })",
              MakeProgressJson(UINT64_MAX, 0, 0));
}
