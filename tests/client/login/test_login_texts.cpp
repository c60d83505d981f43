// The texts of sign-in: the cookie arrays the browser library answers with, the classroom
// cookies the client writes, the services' replies, and the classroom host list from settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PwCommon/Json.h"
#include "login/CookieHosts.h"
#include "login/CookieText.h"
#include "login/LoginReply.h"
#include "login/ZRLoginQVHelper.h"
#include "pagedata/ZRJSPageData.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Flattens the tokens into one string, so a single comparison checks kind, value, order and count
// at once. A kind other than SignIn prints as "classroom=", and an empty vector gives "".
std::string Describe(const std::vector<CookieToken>& tokens) {
    std::string text;
    for (const CookieToken& t : tokens) {
        text += (t.kind == CookieToken::SignIn ? "signin=" : "classroom=") + t.value + ";";
    }
    return text;
}

// One input and its two expected results: isArray is the return value of ReadTokenCookies, and
// tokens is the output of Describe, where "" means no token was read.
struct CookieCase {
    const char* text;
    bool isArray;
    const char* tokens;
};

// The return value says whether the text is a JSON array, not whether a token was found: "[]" and
// the array of near-miss names both give true with no tokens. Names must match exactly, including
// case and a trailing blank. In "a%2Bb+c%zz", "%2B" becomes a plus sign, the bare "+" becomes a
// blank, and "%zz" keeps the low byte 0x53, which is 'S'.
TEST(CookieArray, TokensAreReadInOrderAndUrlDecoded) {
    const CookieCase cases[] = {
        {"", false, ""},
        {"not json", false, ""},
        {R"({"name":"user-token","value":"a"})", false, ""},
        {"[]", true, ""},
        // "%zz": letters count 10 + their place, kept to 8 bits (35 * 16 + 35 = 0x253).
        {R"([{"name":"user-token","value":"a%2Bb+c%zz"}])", true, "signin=a+b cS;"},
        // Both kinds, in the array's order; other cookies are ignored.
        {R"([{"name":"qjx-token","value":"Bearer%20x"},{"name":"other","value":"o"},)"
         R"({"name":"user-token","value":"u1"}])",
         true, "classroom=Bearer x;signin=u1;"},
        // Elements the accessors would reject are skipped, the rest still read.
        {R"([7,"user-token",null,[1],{"name":"user-token","value":5},{"name":1,"value":"v"},)"
         R"({"name":"user-token"},{"name":"user-token","value":"ok"}])",
         true, "signin=ok;"},
        {R"([{"name":"USER-TOKEN","value":"case"},{"name":"user-token ","value":"blank"}])", true,
         ""},
    };
    for (const CookieCase& c : cases) {
        // A fresh vector for each case keeps tokens of an earlier case out of this one's result.
        std::vector<CookieToken> tokens;
        EXPECT_EQ(c.isArray, ReadTokenCookies(c.text, &tokens)) << c.text;
        EXPECT_EQ(c.tokens, Describe(tokens)) << c.text;
    }
}

// The first check compares the exact text, so member order and spacing count as well as the
// values.
TEST(CookieArray, ClassroomCookiesAreTwoObjectsWithSortedMembers) {
    EXPECT_EQ(R"([{"domain":"h.example","name":"qjx-token","path":"/","value":"Bearer t"},)"
              R"({"domain":"h.example","name":"qjx-type","path":"/","value":"s"}])",
              ClassroomCookiesJson("Bearer t", "h.example"));
    // An empty token still yields both cookies, with "" as the value. The ASSERT lines end the
    // test before parsed is indexed if the text did not parse.
    Json::Value parsed;
    ASSERT_TRUE(ZRJSParseJson(ClassroomCookiesJson("", "127.0.0.1"), &parsed));
    ASSERT_TRUE(parsed.isArray());
    EXPECT_EQ(2u, parsed.size());
    EXPECT_EQ("", parsed[0]["value"].asString());
    // Texts that need escaping stay one JSON text.
    ASSERT_TRUE(ZRJSParseJson(ClassroomCookiesJson("a\"b\\c", "h"), &parsed));
    EXPECT_EQ("a\"b\\c", parsed[0]["value"].asString());
    // These are the same two names, in the same order, as in the cookies above; a cookie added to
    // one text has to be added to the other.
    EXPECT_EQ(R"(["qjx-token","qjx-type"])", ClassroomCookieNamesJson());
}

// The fields after body are the expected LoginReply. A text member that is absent or not a string
// is expected as "".
struct ReplyCase {
    const char* body;
    bool isJson;
    int code;
    const char* msg;
    const char* tokenType;
    const char* accessToken;
    const char* tokenUrl;
};

// A code may be an integer or a string that is a number as a whole: "403" gives 403, while "12x",
// 200.5 and true give 0. Zero therefore also stands for an unusable code, and only isJson tells
// {"code":"abc"} from a body that did not parse. A "data" that is no object leaves the three token
// texts empty without losing the code, as with -7.
TEST(LoginReplyText, CodeMessageAndDataAreRead) {
    const ReplyCase cases[] = {
        {R"({"code":200,"msg":"ok","data":{"tokenType":"Bearer","accessToken":"A","tokenUrl":"r/1"}})",
         true, 200, "ok", "Bearer", "A", "r/1"},
        {R"({"code":"200","data":{"accessToken":"A"}})", true, 200, "", "", "A", ""},
        {R"({"code":"403","msg":"refused"})", true, 403, "refused", "", "", ""},
        {R"({"code":"abc"})", true, 0, "", "", "", ""},
        {R"({"code":"12x"})", true, 0, "", "", "", ""},
        {R"({"code":200.5})", true, 0, "", "", "", ""},
        {R"({"code":true,"msg":5})", true, 0, "", "", "", ""},
        {R"({"code":-7,"data":"none"})", true, -7, "", "", "", ""},
        {R"({"code":200,"data":{"tokenType":1,"accessToken":null,"tokenUrl":[]}})", true, 200, "",
         "", "", ""},
        {"{}", true, 0, "", "", "", ""},
        {"[1,2]", true, 0, "", "", "", ""},
        {"", false, 0, "", "", "", ""},
        {"{", false, 0, "", "", "", ""},
        {"<html>502</html>", false, 0, "", "", "", ""},
        {R"({"code":200} trailing)", false, 0, "", "", "", ""},
    };
    for (const ReplyCase& c : cases) {
        const LoginReply r = ParseLoginReply(QByteArray(c.body));
        EXPECT_EQ(c.isJson, r.isJson) << c.body;
        EXPECT_EQ(c.code, r.code) << c.body;
        // QString treats null and empty as equal, so "" here accepts either.
        EXPECT_EQ(QString::fromUtf8(c.msg), r.msg) << c.body;
        EXPECT_EQ(QString::fromUtf8(c.tokenType), r.tokenType) << c.body;
        EXPECT_EQ(QString::fromUtf8(c.accessToken), r.accessToken) << c.body;
        EXPECT_EQ(QString::fromUtf8(c.tokenUrl), r.tokenUrl) << c.body;
    }
}

// Single-URL settings are cut to host and port and keep their place even when empty: the second
// entry is the missing line2, the fifth the blank preview URL. List settings differ: blanks around
// an item are trimmed and the empty item between two commas is dropped.
TEST(CookieHostList, BuiltFromTheSettingsInOrder) {
    TempDir dir;
    // Uses the file written through dir, so dir has to be declared first; destruction runs in
    // reverse, ending this setting before dir goes.
    ScopedEnv settings("KETU_SETTINGS_FILE",
                       dir.write("ketu.ini",
                                 "pwroom.line1=https://one.example:8443/room?x=1\n"
                                 "pwroom.line4=http://four.example\n"
                                 "cookie.web_service_url=https://web.example/api\n"
                                 "cookie.web_preview_url=\n"
                                 "cookie.replay_service_url=http://replay.example:81\n"
                                 "cookie.private_hosts= 10.1.0.2 ,,192.168.3.4\n"
                                 "cookie.test_hosts=t1.test\n"));
    const std::vector<std::string> expected = {
        "one.example:8443",  "",         "four.example", "web.example", "",
        "replay.example:81", "10.1.0.2", "192.168.3.4",  "t1.test"};
    EXPECT_EQ(expected, BuildCookieHostList());
}

// Only line2 is given. The absent line1 and line4 stay as "" on either side of it, while the
// absent cookie settings are filled with the twelve built-in hosts. An absent cookie setting thus
// differs from one present but blank, which gives "" in the test above.
TEST(CookieHostList, DefaultsAreTheDemoSchoolsLoopbackNames) {
    TempDir dir;
    ScopedEnv settings("KETU_SETTINGS_FILE",
                       dir.write("ketu.ini", "pwroom.line2=http://127.0.0.1:8765/r\n"));
    const std::vector<std::string> expected = {"",
                                               "127.0.0.1:8765",
                                               "",
                                               "127.0.0.1",
                                               "127.0.0.2",
                                               "127.0.0.3",
                                               "127.0.0.4",
                                               "127.0.0.5",
                                               "127.0.0.6",
                                               "127.0.0.7",
                                               "localhost",
                                               "school.localhost",
                                               "preview.localhost",
                                               "replay.localhost",
                                               "test.localhost"};
    EXPECT_EQ(expected, BuildCookieHostList());
}

// Brackets mark where an IPv6 address ends, so "[::1]:80" loses both them and the port. A bare
// "::1" must stay whole, since cutting at its last colon would leave only ":".
TEST(CookieHostList, DomainsHoldNoPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"h.example", "h.example"},
        {"h.example:8080", "h.example"},
        {"127.0.0.1:1", "127.0.0.1"},
        {"[::1]:80", "::1"},
        {"::1", "::1"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, CookieDomainOf(c.first)) << c.first;
    // The URL form, unlike the domain, keeps the port.
    EXPECT_EQ("http://h:1", CookieHostUrl("h:1"));
}

TEST(ClassroomUrl, LineTwoASlashAndTheTokenUrl) {
    TempDir dir;
    ScopedEnv settings("KETU_SETTINGS_FILE",
                       dir.write("ketu.ini", "pwroom.line2=http://line2.example/native\n"));
    EXPECT_EQ(QStringLiteral("http://line2.example/native/room/7?sig=1"),
              ZRLoginQVHelper::ClassroomUrl(QStringLiteral("room/7?sig=1")));
}

}  // namespace
