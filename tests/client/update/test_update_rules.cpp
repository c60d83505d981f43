// The update prompt's rules without widgets: the decision table, the progress arithmetic, the
// result handling and the reading of the message payloads.
#include <gtest/gtest.h>

#include <QString>
#include <QVector>
#include <limits>
#include <string>

#include "testsupport/OutputCapture.h"
#include "update/UpdatePayloads.h"
#include "update/UpdateRules.h"

namespace {

// One mebibyte in bytes, 1024 * 1024. It is typed qint64 so that products such as 8192 * kMiB,
// which is 8589934592, are worked out in 64 bits and do not overflow an int.
constexpr qint64 kMiB = 1048576;

// The strategy must match exactly: "force" in lower case and "RECOMMEND " with a trailing blank
// both give None, as do the empty and the unknown words.
TEST(UpdateRules, PromptByStrategy) {
    struct Case {
        const char* strategy;
        UpdatePrompt prompt;
    } const cases[] = {
        {"FORCE", UpdatePrompt::Forced},    {"RECOMMEND", UpdatePrompt::Recommended},
        {"background", UpdatePrompt::None}, {"", UpdatePrompt::None},
        {"force", UpdatePrompt::None},      {"RECOMMEND ", UpdatePrompt::None},
        {"BACKGROUND", UpdatePrompt::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PromptFor(QString::fromUtf8(c.strategy)), c.prompt) << c.strategy;
    }
}

// The result code is turned into message numbers in sending order. QVector's comparison looks at
// order as well as content, so after a download that was not accepted 4 has to come before 6.
TEST(UpdateRules, MessagesWhenTheDialogsEnd) {
    struct Case {
        int result;
        QVector<int> afterPrompt;
        QVector<int> afterDownload;
    } const cases[] = {
        {1, {3}, {5}},      // update button; accepted after success
        {0, {6}, {4, 6}},   // later, close, Escape; cancelled or closed
        {-1, {6}, {4, 6}},  // anything but 1 counts as "not this time"
        {2, {6}, {4, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessagesAfterPrompt(c.result), c.afterPrompt) << c.result;
        EXPECT_EQ(MessagesAfterDownload(c.result), c.afterDownload) << c.result;
    }
}

// The bar changes only for a total above zero, while the buttons depend on forced alone. Percent
// and sizes truncate separately: 3 * kMiB - 1 of the same total is 100%, yet reads "2M / 2M". In
// the last row now is just under half of total, so the percent is 49 and not 50, and now * 100
// would no longer fit in 64 bits.
TEST(UpdateRules, ProgressArithmetic) {
    struct Case {
        qint64 total;
        qint64 now;
        bool forced;
        bool buttons;
        bool bar;
        qint64 percent;
        const char* percentText;
        const char* sizeText;
    } const cases[] = {
        {100 * kMiB, 50 * kMiB, false, true, true, 50, "50%", "50M / 100M"},
        {100 * kMiB, 50 * kMiB, true, false, true, 50, "50%", "50M / 100M"},
        {0, 0, true, false, false, 0, "", ""},  // only the buttons change
        {0, 5, false, true, false, 0, "", ""},
        {-1, 5, false, true, false, 0, "", ""},
        {3, 1, false, true, true, 33, "33%", "0M / 0M"},  // integer division throughout
        {3, 2, false, true, true, 66, "66%", "0M / 0M"},
        {3 * kMiB - 1, 3 * kMiB - 1, false, true, true, 100, "100%", "2M / 2M"},
        {kMiB, 0, false, true, true, 0, "0%", "0M / 1M"},
        // 8 GiB and more: the percent is taken in 64 bits.
        {8192 * kMiB, 4096 * kMiB + kMiB / 2, false, true, true, 50, "50%", "4096M / 8192M"},
        // A record from the far end of the 64-bit range neither overflows nor wraps.
        {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max() / 2, false, true,
         true, 49, "49%", "4398046511103M / 8796093022207M"},
    };
    for (const Case& c : cases) {
        const ProgressView view = ProgressViewFor(c.total, c.now, c.forced);
        // The checks below do not print their row, so the trace adds total and now to each failure
        // message.
        SCOPED_TRACE(std::to_string(c.total) + " " + std::to_string(c.now));
        EXPECT_EQ(view.buttonsVisible, c.buttons);
        EXPECT_EQ(view.barChanges, c.bar);
        // Without a bar the percent and the texts have no meaning, so the zeros and empty strings
        // in those rows are not compared.
        if (!c.bar) continue;
        EXPECT_EQ(view.percent, c.percent);
        EXPECT_EQ(view.percentText, QString::fromUtf8(c.percentText));
        EXPECT_EQ(view.sizeText, QString::fromUtf8(c.sizeText));
    }
}

// Result words are case-sensitive: "success" gives None just as "IGNORE" and "CANCEL" do, so an
// unexpected word neither closes the dialog as a success nor reports a failure.
TEST(UpdateRules, ResultHandling) {
    struct Case {
        const char* result;
        ResultAction action;
    } const cases[] = {
        {"SUCCESS", ResultAction::SucceededAndClose},
        {"FAILED", ResultAction::Failed},
        {"IGNORE", ResultAction::None},
        {"CANCEL", ResultAction::None},
        {"success", ResultAction::None},
        {"", ResultAction::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResultActionFor(QString::fromUtf8(c.result)), c.action) << c.result;
    }
    // The default text steps in only for a failure without a message. A failure with a message
    // keeps that message, and a success with an empty text stays empty.
    EXPECT_EQ(ResultText(true, SuccessText()), QStringLiteral("下载成功"));
    EXPECT_EQ(ResultText(false, QString()), QStringLiteral("下载失败"));
    EXPECT_EQ(ResultText(false, QStringLiteral("磁盘已满")), QStringLiteral("磁盘已满"));
    EXPECT_EQ(ResultText(true, QString()), QString());
    // The starting texts have the same form as those ProgressViewFor builds, so the labels do not
    // change shape when the first real progress arrives.
    EXPECT_EQ(InitialPercentText(), QStringLiteral("0%"));
    EXPECT_EQ(InitialSizeText(), QStringLiteral("0M / 0M"));
}

TEST(UpdatePayloads, NewVersionRecord) {
    UpdateOffer offer;
    ASSERT_TRUE(ParseUpdateOffer(
        QStringLiteral(R"({"strategy":"FORCE","version":"2.3.1","notes":"修复了\n两个问题"})"),
        &offer));
    EXPECT_EQ(offer.strategy, QStringLiteral("FORCE"));
    EXPECT_EQ(offer.version, QStringLiteral("2.3.1"));
    EXPECT_EQ(offer.notes, QStringLiteral("修复了\n两个问题"));

    // Values of another JSON type and missing members read as empty.
    ASSERT_TRUE(ParseUpdateOffer(QStringLiteral(R"({"strategy":1,"version":null})"), &offer));
    // The offer still holds the first record's values here, so the parser has to reset each field,
    // even notes, which this record lacks. QString compares null and empty as equal, so either
    // passes.
    EXPECT_EQ(offer.strategy, QString());
    EXPECT_EQ(offer.version, QString());
    EXPECT_EQ(offer.notes, QString());
}

// The numbers travel as JSON strings. Text that is not wholly a number, is empty or exceeds qint64
// reads as 0, and so does a missing member, yet the record as a whole is accepted. Negative values
// pass unchanged, as the speed of -4 shows.
TEST(UpdatePayloads, ProgressRecord) {
    struct Case {
        const char* text;
        qint64 total, now, speed;
    } const cases[] = {
        // As the updater writes it: blanks after the brace, colons and commas.
        {R"({ "total": "104857600", "now": "52428800", "speed": "1024" })", 104857600, 52428800,
         1024},
        {R"({"total":"10","now":"3","speed":"0"})", 10, 3, 0},
        {R"({"total":100,"now":"3","speed":7})", 0, 3, 0},  // a JSON number reads as 0
        {R"({"total":"12abc","now":"","speed":"-4"})", 0, 0, -4},
        {R"({"total":"18446744073709551615","now":"1"})", 0, 1, 0},  // beyond 64-bit signed
        {R"({})", 0, 0, 0},
    };
    for (const Case& c : cases) {
        UpdateProgress p;
        // A refused record ends the test here, since the fields checked below would then mean
        // nothing.
        ASSERT_TRUE(ParseUpdateProgress(QString::fromUtf8(c.text), &p)) << c.text;
        EXPECT_EQ(p.total, c.total) << c.text;
        EXPECT_EQ(p.now, c.now) << c.text;
        EXPECT_EQ(p.speed, c.speed) << c.text;
    }
}

// The parser hands over the result word and the message as written; what the word leads to is
// decided separately by ResultActionFor.
TEST(UpdatePayloads, ResultRecord) {
    UpdateResult r;
    ASSERT_TRUE(ParseUpdateResult(
        QStringLiteral(R"({"result":"FAILED","msg":"startDownload error"})"), &r));
    EXPECT_EQ(r.result, QStringLiteral("FAILED"));
    EXPECT_EQ(r.msg, QStringLiteral("startDownload error"));
}

TEST(UpdatePayloads, TextThatIsNoJsonIsLoggedAndRefused) {
    // The last text is a complete object followed by a stray brace: trailing characters make the
    // whole text invalid, even though its start would parse.
    const char* const texts[] = {"", "not json", "{\"total\":", "{\"a\":1}}"};
    for (const char* text : texts) {
        // A new capture for each text keeps the lines logged for earlier texts out of the count
        // below.
        testsupport::OutputCapture err(testsupport::OutputCapture::Stream::Stderr);
        UpdateOffer offer;
        UpdateProgress progress;
        UpdateResult result;
        EXPECT_FALSE(ParseUpdateOffer(QString::fromUtf8(text), &offer)) << text;
        EXPECT_FALSE(ParseUpdateProgress(QString::fromUtf8(text), &progress)) << text;
        EXPECT_FALSE(ParseUpdateResult(QString::fromUtf8(text), &result)) << text;
        err.Restore();
        // Three parsers each log the refused text once, hence 3. For the empty text the needle is
        // just the fixed prefix.
        EXPECT_EQ(err.Count("String NULL " + std::string(text)), 3) << err.Text();
    }
}

}  // namespace
