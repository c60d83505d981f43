// The collector's record, the batch body and the staging file format.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "AnalyticsTestUtil.h"
#include "ketu/analytics/Encoding.h"
#include "ketu/analytics/Record.h"
#include "ketu/analytics/Staging.h"

using namespace ketu::analytics;

namespace {

// Checks the text the kit produces and accepts: BuildRecord's JSON, the encoded batch body and the
// lines of the staging file. Time and track id are passed in instead of being read from a clock or
// a random source, so whole records can be compared as exact strings. Most record tests go through
// Build and search its text, and some parse it again with rapidjson to check structure. The tests
// share no state but the process time zone, which LocalTimeUtc sets and puts back.
constexpr std::int64_t kNow = 1700000000123;  // 2023-11-14 22:13:20.123 UTC

// Builds a record with no super properties. A refusal becomes "<refused>", in which a search for a
// member finds nothing; a test that a member is absent should therefore also look for one that is
// present.
std::string Build(const Properties& props, KitVersion version = KitVersion::V0_4,
                  bool loginId = false, std::int32_t trackId = 0) {
    RecordContext context{version, "ketulumaro_win_student_app", loginId};
    return BuildRecord(context, "page_trigger", Properties(), props, kNow, trackId)
        .value_or("<refused>");
}

// rapidjson keeps members in the order of the text, so the returned list shows how the record was
// written.
std::vector<std::string> MemberNames(const rapidjson::Value& object) {
    std::vector<std::string> names;
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
        names.emplace_back(it->name.GetString(), it->name.GetStringLength());
    return names;
}

// Date-time properties are written in local time, so tests that compare such text need a fixed
// zone. TZ belongs to the whole process and is put back afterwards.
class LocalTimeUtc : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // Copied at once, because the setenv below may invalidate the pointer from getenv. An
        // unset TZ and an empty one both give "", and hadTz_ tells them apart.
        saved_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the changed variable; without it the old zone could stay in
        // use.
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved_;
    bool hadTz_ = false;
};

}  // namespace

TEST(AnalyticsRecord, RunStatusRecordIsExact) {
    Properties super;
    super.SetString("app_name", "ktlms_windows_app");
    Properties props;
    props.SetString("event_id", "ketulumaro_student_app_run_status");
    props.SetInt("duration", 1);
    props.SetString("app_build_version", "4.11.5");
    props.SetString("uid", "u1");
    props.SetString("platform", "win10");
    RecordContext context{KitVersion::V0_4, "ketulumaro_win_student_app", false};
    // Track id 77 is passed but must not appear in the text: "_track_id" belongs to version 0.1
    // records. The super property app_name is sorted in among the event's own.
    auto record = BuildRecord(context, "page_trigger", super, props, kNow, 77);
    ASSERT_TRUE(record);
    EXPECT_EQ(*record,
              "{\"distinct_id\":\"ketulumaro_win_student_app\",\"event\":\"page_trigger\","
              "\"lib\":{\"$lib\":\"cpp\",\"$lib_method\":\"code\",\"$lib_version\":\"0.4\"},"
              "\"properties\":{\"$lib\":\"cpp\",\"$lib_version\":\"0.4\",\"app_build_version\":"
              "\"4.11.5\",\"app_name\":\"ktlms_windows_app\",\"duration\":1,\"event_id\":"
              "\"ketulumaro_student_app_run_status\",\"platform\":\"win10\",\"uid\":\"u1\"},"
              "\"time\":1700000000123,\"type\":\"track\"}");
}

// Every member list, nested ones too, is in byte order of the names, whatever the version.
TEST(AnalyticsRecord, MembersAreSortedByName) {
    for (KitVersion version : {KitVersion::V0_1, KitVersion::V0_4}) {
        Properties props;
        props.SetString("zeta", "z");
        props.SetString("Alpha", "a");
        props.SetString("_under", "u");
        // "$project" does not stay a property: it moves to the top level as "project", so it is
        // expected there and missing from the list of properties.
        props.SetString("$project", "YOKS");
        props.SetInt("b2", 2);
        props.SetBool("a1", false);
        std::string record = Build(props, version, /*loginId=*/true, -42);
        rapidjson::Document doc;
        ASSERT_FALSE(doc.Parse(record.c_str()).HasParseError()) << record;
        std::vector<std::string> top = MemberNames(doc);
        std::vector<std::string> expected = {"distinct_id", "event", "lib", "project",
                                             "properties",  "time",  "type"};
        // '_' (0x5f) sorts before 'd' (0x64), so "_track_id" goes in front of "distinct_id".
        if (version == KitVersion::V0_1) expected.insert(expected.begin(), "_track_id");
        EXPECT_EQ(top, expected) << record;
        EXPECT_EQ(MemberNames(doc["lib"]),
                  (std::vector<std::string>{"$lib", "$lib_method", "$lib_version"}));
        // Byte order, not alphabetical order: '$' is 0x24, 'A' 0x41, '_' 0x5f and 'a' 0x61, which
        // puts "Alpha" before "_under" and both before "a1".
        EXPECT_EQ(MemberNames(doc["properties"]),
                  (std::vector<std::string>{"$is_login_id", "$lib", "$lib_version", "Alpha",
                                            "_under", "a1", "b2", "zeta"}));
        EXPECT_STREQ(doc["project"].GetString(), "YOKS");
        EXPECT_TRUE(doc["properties"]["$is_login_id"].GetBool());
        EXPECT_STREQ(doc["lib"]["$lib_version"].GetString(), KitVersionText(version));
        EXPECT_STREQ(doc["properties"]["$lib_version"].GetString(), KitVersionText(version));
        if (version == KitVersion::V0_1) {
            EXPECT_EQ(record.rfind("{\"_track_id\":-42,\"distinct_id\":", 0), 0u) << record;
        }
    }
}

// Both sets define app_name and the event's value must win, while a name found just in the super
// properties is still carried over.
TEST(AnalyticsRecord, EventPropertiesWinOverSuperProperties) {
    Properties super;
    super.SetString("app_name", "super");
    super.SetString("only_super", "s");
    Properties props;
    props.SetString("app_name", "event");
    RecordContext context{KitVersion::V0_4, "id", false};
    auto record = BuildRecord(context, "e", super, props, kNow, 0);
    ASSERT_TRUE(record);
    EXPECT_NE(record->find("\"app_name\":\"event\""), std::string::npos) << *record;
    EXPECT_NE(record->find("\"only_super\":\"s\""), std::string::npos) << *record;
    // With the login flag false the member is left out, not written as false.
    EXPECT_EQ(record->find("$is_login_id"), std::string::npos);
}

TEST(AnalyticsRecord, StringEscaping) {
    struct Case {
        std::string value;
        std::string written;
    } cases[] = {
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"a\tb\nc\rd", "\"a\\tb\\nc\\rd\""},
        {"\xe4\xb8\xad\xe6\x96\x87", "\"\xe4\xb8\xad\xe6\x96\x87\""},  // UTF-8 stays as it is
        {"/<>'", "\"/<>'\""},
    };
    // `written` includes the surrounding quotes, so each match covers the whole value and nothing
    // may follow it inside the string.
    for (const auto& c : cases) {
        Properties props;
        props.SetString("v", c.value);
        EXPECT_NE(Build(props).find("\"v\":" + c.written), std::string::npos) << c.written;
    }
    // Calls the escaper directly and compares its bare result, which has no surrounding quotes.
    EXPECT_EQ(EscapeJsonString("\b\f"), "\\b\\f");
}

// Each part is searched for as a piece of the record, so the order of members does not matter
// here. Large numbers take exponent form (1e+20), an empty list is kept as [], and the date-time
// keeps its milliseconds, .123 from kNow.
TEST_F(LocalTimeUtc, ValueTypes) {
    Properties props;
    props.SetInt("i", -1234567890123);
    props.SetNumber("pi", 3.14159265);
    props.SetNumber("big", 1e20);
    props.SetBool("t", true);
    props.SetStringList("list", {"a", "b\"c"});
    props.SetStringList("empty_list", {});
    props.SetDateTime("when", DateTime{kNow});
    std::string record = Build(props);
    for (const char* part : {"\"i\":-1234567890123", "\"pi\":3.14159", "\"big\":1e+20",
                             "\"t\":true", "\"list\":[\"a\",\"b\\\"c\"]", "\"empty_list\":[]",
                             "\"when\":\"2023-11-14 22:13:20.123\""}) {
        EXPECT_NE(record.find(part), std::string::npos) << part << " in " << record;
    }
    // Finding the parts does not show that commas and braces are right; parsing the whole record
    // does.
    rapidjson::Document doc;
    EXPECT_FALSE(doc.Parse(record.c_str()).HasParseError()) << record;
}

// "$time" replaces the time passed to BuildRecord and is then removed from the properties. The
// comma in the searched text makes sure that the number ends there.
TEST(AnalyticsRecord, TimeProperty) {
    Properties props;
    props.SetDateTime("$time", DateTime{1600000000999});
    std::string record = Build(props);
    EXPECT_NE(record.find("\"time\":1600000000999,"), std::string::npos) << record;
    EXPECT_EQ(record.find("$time"), std::string::npos) << record;
}

// Event names and property names follow the same rule, so each bad name is tried in both places. A
// bad name refuses the whole record, unlike a bad value, which costs just that property.
TEST(AnalyticsRecord, RefusedRecords) {
    RecordContext context{KitVersion::V0_4, "id", false};
    const std::string longName(101, 'a');
    for (const std::string& name : {std::string(), std::string("1abc"), std::string("a-b"),
                                    std::string("a b"), longName, std::string("\xe4\xb8\xad")}) {
        EXPECT_FALSE(BuildRecord(context, name, {}, {}, kNow, 0)) << "event " << name;
        Properties props;
        props.SetString(name, "x");
        EXPECT_FALSE(BuildRecord(context, "e", {}, props, kNow, 0)) << "key " << name;
    }
    // 100 characters is the longest name, against the 101 refused above.
    EXPECT_TRUE(BuildRecord(context, std::string(100, 'a'), {}, {}, kNow, 0));
    // '$' and '_' may start a name, and a digit is fine after the first character.
    EXPECT_TRUE(BuildRecord(context, "$_9", {}, {}, kNow, 0));

    // The type counts, not just the value: "$time" must be a date-time, so even a correct
    // millisecond count set as an integer refuses the record. "$project" must likewise be a
    // string.
    Properties badTime;
    badTime.SetInt("$time", kNow);
    EXPECT_FALSE(BuildRecord(context, "e", {}, badTime, kNow, 0));
    Properties badProject;
    badProject.SetInt("$project", 1);
    EXPECT_FALSE(BuildRecord(context, "e", {}, badProject, kNow, 0));
}

// The limit is 8192 bytes. Tab, line feed and carriage return are allowed while the other control
// characters tried here are not, and the text must be valid UTF-8. The NUL case gives its length,
// since a plain literal would end before the NUL.
TEST(AnalyticsRecord, BadValuesAreLeftOut) {
    struct Case {
        std::string value;
        bool kept;
    } cases[] = {
        {std::string(8192, 'x'), true},
        {std::string(8193, 'x'), false},
        {"tab\tlf\ncr\r", true},
        {"ctl\x01", false},
        {"del\x7f", false},
        {std::string("nul\0", 4), false},
        {"\xc3\x28", false},          // broken sequence
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
        {"\xe4\xb8", false},          // cut short
        {"\xf0\x9f\x98\x80", true},   // U+1F600
    };
    for (const auto& c : cases) {
        Properties props;
        props.SetString("v", c.value);
        // One bad element removes the whole list, not just itself, so "l" shares the expectation
        // of "v".
        props.SetStringList("l", {"ok", c.value});
        props.SetString("other", "stays");
        std::string record = Build(props);
        EXPECT_EQ(record.find("\"v\":") != std::string::npos, c.kept) << c.value.size();
        EXPECT_EQ(record.find("\"l\":") != std::string::npos, c.kept) << c.value.size();
        // Shows that a record was built at all; "<refused>" would pass the two absence checks as
        // well.
        EXPECT_NE(record.find("\"other\":\"stays\""), std::string::npos);
    }
    // JSON has no way to write NaN, so the property is left out.
    Properties nan;
    nan.SetNumber("n", std::nan(""));
    EXPECT_EQ(Build(nan).find("\"n\":"), std::string::npos);
}

// The length rule behind Client::Create's refusals: 1 to 255 bytes.
TEST(AnalyticsRecord, DistinctIdLimits) {
    EXPECT_FALSE(IsValidDistinctId(""));
    EXPECT_TRUE(IsValidDistinctId("a"));
    EXPECT_TRUE(IsValidDistinctId(std::string(255, 'a')));
    EXPECT_FALSE(IsValidDistinctId(std::string(256, 'a')));
}

TEST(AnalyticsEncoding, Base64AndUrlEncoding) {
    // The inputs of 0 to 6 bytes cover each padding length. The last has bytes above 0x7f, which
    // would encode wrongly if char were sign-extended: ff fe fd splits into 63, 63, 59 and 61,
    // which is "//79".
    struct Case {
        const char* in;
        const char* out;
    } base64[] = {{"", ""},
                  {"f", "Zg=="},
                  {"fo", "Zm8="},
                  {"foo", "Zm9v"},
                  {"foob", "Zm9vYg=="},
                  {"fooba", "Zm9vYmE="},
                  {"foobar", "Zm9vYmFy"},
                  {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : base64) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;

    EXPECT_EQ(UrlEncode("azAZ09-_.~"), "azAZ09-_.~");
    // A space becomes %20, not '+', and a '+' from base64 must be escaped, because a form decoder
    // would read it as a space.
    EXPECT_EQ(UrlEncode("a+b/c=d e&"), "a%2Bb%2Fc%3Dd%20e%26");
    // The explicit length keeps the leading NUL, which would otherwise end the string at once.
    EXPECT_EQ(UrlEncode(std::string("\x00\xff", 2)), "%00%FF");
}

TEST(AnalyticsEncoding, BodyDecodesBackToTheBatch) {
    std::vector<std::string> records = {"{\"a\":1}", "{\"b\":\"x\\\"y\"}", "{}"};
    std::string batch = JoinBatch(records);
    EXPECT_EQ(batch, "[{\"a\":1},{\"b\":\"x\\\"y\"},{}]");
    EXPECT_EQ(JoinBatch({}), "[]");

    std::string gz;
    ASSERT_TRUE(GzipCompress(batch, gz));
    // A gzip header takes 10 bytes, so this must hold before the bytes up to index 8 are read.
    ASSERT_GT(gz.size(), 10u);
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
    EXPECT_EQ(static_cast<unsigned char>(gz[8]), 2);  // XFL 2: maximum compression

    std::string body = EncodeBatchBody(batch);
    EXPECT_EQ(body.rfind("data_list=", 0), 0u);
    EXPECT_EQ(body.substr(body.size() - 7), "&gzip=1");
    // The decoder is the tests' own, so an encoding error cannot cancel itself out on the way
    // back.
    EXPECT_EQ(testsupport::DecodeBody(body), batch);

    // A large batch of incompressible-ish text survives too.
    std::string large;
    // The product stays below 160 million and fits an int. The text is at least 40000 bytes, more
    // than Gunzip's 16384-byte buffer, so its loop runs several times.
    for (int i = 0; i < 20000; ++i) large += std::to_string(i * 7919 % 10007) + ",";
    EXPECT_EQ(testsupport::DecodeBody(EncodeBatchBody(large)), large);
}

// A line counts as a record when it is exactly one valid JSON object: no space around it, nothing
// after it and no other type of value at the top.
TEST(AnalyticsStaging, LineRules) {
    struct Case {
        std::string line;
        bool record;
    } cases[] = {
        {"{}", true},
        {"{\"a\":[1,2,{\"b\":null}],\"c\":\"\xe4\xb8\xad\"}", true},
        {"", false},
        {"{", false},
        {" {}", false},
        {"{} ", false},
        {"[1]", false},
        {"{\"a\":1}{\"b\":2}", false},
        {"{\"a\":1,}", false},
        {"{\"a\":\"\x01\"}", false},  // raw control character
        {"{\"a\":\"\xc3\x28\"}", false},
        {std::string("{}\0}", 4), false},
        {"{\"a\":NaN}", false},
        {"{\"a\":\"}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsStagedRecord(c.line), c.record) << c.line;

    // 100000 nested arrays: a checker that called itself once a level could run out of stack, so
    // depth must not cost stack space.
    std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_TRUE(IsStagedRecord(deep));
    // The same depth without the closing brackets must be refused, so the nesting is really
    // tracked and not skipped over.
    std::string unbalanced = "{\"a\":" + std::string(100000, '[') + "}";
    EXPECT_FALSE(IsStagedRecord(unbalanced));
}

TEST(AnalyticsStaging, ParserKeepsTheNewestRecordsThatFit) {
    const std::string text =
        "{\"n\":1}\r\n"
        "garbage\n"
        "\n"
        "{\"n\":2}\n"
        "{\"n\":3}\n"
        "{\"n\":4}";  // no line feed at the end
    // Fed at once and byte by byte: the same result.
    for (size_t piece : {text.size(), size_t{1}, size_t{3}}) {
        // With room for two, n = 1 and 2 are dropped in favour of 3 and 4. In pieces of one byte,
        // CR and LF arrive in separate calls, so the parser has to carry state from one Feed to
        // the next.
        StagingParser parser(2);
        for (size_t i = 0; i < text.size(); i += piece) parser.Feed(text.substr(i, piece));
        // Finish has to take the last line too, which has no line feed to complete it.
        std::deque<std::string> records = parser.Finish();
        EXPECT_EQ(std::vector<std::string>(records.begin(), records.end()),
                  (std::vector<std::string>{"{\"n\":3}", "{\"n\":4}"}))
            << piece;
        // Just "garbage" counts as rejected; the empty line is passed over, and dropped() counts
        // good records that had no room.
        EXPECT_EQ(parser.rejected(), 1u);
        EXPECT_EQ(parser.dropped(), 2u);
    }
    // With no room the parser still accepts input and simply returns nothing.
    StagingParser none(0);
    none.Feed(text);
    EXPECT_TRUE(none.Finish().empty());
}

TEST(AnalyticsStaging, OverlongLineIsSkipped) {
    StagingParser parser(10);
    parser.Feed("{\"n\":1}\n{\"big\":\"");
    // This piece alone is as long as a line may be, so with the bytes before it the line is over
    // the limit before its end has been seen.
    parser.Feed(std::string(kMaxStagedLineBytes, 'x'));
    // Skipping has to stop at the line feed, so that n = 2 is read as usual and the long line
    // counts as one rejection, however many pieces it came in.
    parser.Feed("\"}\n{\"n\":2}\n");
    std::deque<std::string> records = parser.Finish();
    EXPECT_EQ(std::vector<std::string>(records.begin(), records.end()),
              (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));
    EXPECT_EQ(parser.rejected(), 1u);
}
