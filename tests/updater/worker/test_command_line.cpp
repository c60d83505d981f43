/*
 * Checks the way from program arguments to single values: JoinArguments makes one line,
 * ParseCommandLine cuts it into a map and CommandLineValue looks a key up. LeadingNumber and
 * RedactSecrets are tested on their own, as the number reader and the masking applied to text for
 * the log.
 */
#include <gtest/gtest.h>

#include <string>

#include "ketuupdate/app/CommandLine.h"

using ketuupdate::CommandLineMap;
using ketuupdate::CommandLineValue;
using ketuupdate::JoinArguments;
using ketuupdate::LeadingNumber;
using ketuupdate::ParseCommandLine;
using ketuupdate::RedactSecrets;

namespace {

// Starts from an empty map on each call, so keys of one line cannot show up in the result of
// another.
CommandLineMap Parse(const std::string& line) {
    CommandLineMap map;
    ParseCommandLine(line, &map);
    return map;
}

}  // namespace

TEST(CommandLine, KeysAndValues) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"/opt/k/KetuUpdate --app=student --pid=12", "app", "student"},
        {"/opt/k/KetuUpdate --app=student --pid=12", "pid", "12"},
        {"KetuUpdate --  identity =  room_1   --x", "identity", "room_1"},
        {"KetuUpdate --dump=http://h/u?a=1&b=2", "dump", "http://h/u?a=1&b=2"},
        {"KetuUpdate --dump=", "dump", ""},
        {"KetuUpdate --app=a --app=b", "app", "b"},
        {"KetuUpdate --app=\"x y\"", "app", "\"x y\""},
        {"KetuUpdate --debug=TRUE", "debug", "TRUE"},
        {"KetuUpdate --novalue --mid=9", "novalue", ""},
        {"KetuUpdate --mid=9", "version", ""},
        {"path=with-equals --mid=1", "path", "with-equals"},
        {"KetuUpdate --sensors=http://h/s?x=a=b", "sensors", "http://h/s?x=a=b"},
        {"KetuUpdate --app=\tx\t", "app", "\tx\t"},  // only blanks are trimmed
        {"", "app", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.value, CommandLineValue(Parse(c.line), c.key));
    }
}

TEST(CommandLine, SegmentsWithoutEqualsAreIgnored) {
    const CommandLineMap map = Parse("KetuUpdate --flag ---- --=v --k=");
    EXPECT_EQ(0u, map.count("flag"));
    ASSERT_EQ(1u, map.count(""));  // "--=v": an empty key is still a key
    EXPECT_EQ("v", map.at(""));
    EXPECT_EQ(1u, map.count("k"));
    // Two segments contain "=", namely "=v" and "k=". The count matters here, because a lookup
    // returns "" both for a missing key and for an empty value.
    EXPECT_EQ(2u, map.size());
}

TEST(CommandLine, DebugOnlyForExactTrue) {
    for (const char* value : {"true", "TRUE", "True", "1", "", "true1"}) {
        const CommandLineMap map = Parse(std::string("KetuUpdate --debug=") + value);
        // The parser keeps the spelling of the value; the exact comparison is what turns "TRUE"
        // and "true1" down.
        EXPECT_EQ(std::string(value) == "true", CommandLineValue(map, "debug") == "true") << value;
    }
}

TEST(CommandLine, JoinsArgumentsAsOneLine) {
    const char* argv[] = {"/opt/k/KetuUpdate", "--app=student", "--identity=a b", nullptr};
    const std::string line = JoinArguments(3, argv);
    EXPECT_EQ("/opt/k/KetuUpdate --app=student --identity=a b", line);
    const CommandLineMap map = Parse(line);
    // No quotes are added when joining. The blank in "a b" survives because segments are cut at
    // "--", not at blanks.
    EXPECT_EQ("a b", CommandLineValue(map, "identity"));
    EXPECT_EQ("", JoinArguments(0, argv));
}

TEST(CommandLine, ProcessIdAsAtoiReadsIt) {
    EXPECT_EQ(12, LeadingNumber("12ab"));
    EXPECT_EQ(0, LeadingNumber(""));
    EXPECT_EQ(0, LeadingNumber("ab12"));
    EXPECT_EQ(-3, LeadingNumber("-3"));
    EXPECT_EQ(42, LeadingNumber("  42"));
    // A number too large for int stops at the highest int instead of wrapping round.
    EXPECT_EQ(2147483647, LeadingNumber("99999999999999999999"));
}

TEST(CommandLine, SecretsAreMaskedForTheLog) {
    // The parameter name decides: project=p stays, token=abc123 becomes token=***, and the blank
    // before --mid ends the masked value.
    EXPECT_EQ("--sensors=http://h/sa?project=p&token=*** --mid=1",
              RedactSecrets("--sensors=http://h/sa?project=p&token=abc123 --mid=1"));
    EXPECT_EQ("--dump=http://h/up?AppKey=***&v=2",
              RedactSecrets("--dump=http://h/up?AppKey=s3&v=2"));
    EXPECT_EQ("--dump=http://h/up?v=2#f", RedactSecrets("--dump=http://h/up?v=2#f"));
    EXPECT_EQ("a?b&c", RedactSecrets("a?b&c"));
    // An empty value gets the mask too, so the log does not show that it was empty.
    EXPECT_EQ("x?sign=***", RedactSecrets("x?sign="));
    // URLs inside JSON texts and quoted words: the value ends where the text around it starts.
    EXPECT_EQ(R"({"url":"http://h/a.zip?sign=***&t=1","title":"2"})",
              RedactSecrets(R"({"url":"http://h/a.zip?sign=9f&t=1","title":"2"})"));
    // In escaped JSON the value ends at the backslash before the quote, which keeps the
    // surrounding text intact.
    EXPECT_EQ(R"({\"url\":\"http://h/a.zip?token=***\"})",
              RedactSecrets(R"({\"url\":\"http://h/a.zip?token=x\"})"));
    EXPECT_EQ("--dump='http://h/up?auth=***' --mid=1",
              RedactSecrets("--dump='http://h/up?auth=s' --mid=1"));
    EXPECT_EQ("a?key=***\nb?v=1", RedactSecrets("a?key=k\nb?v=1"));
}
