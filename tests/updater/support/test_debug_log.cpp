/*
 * Sends messages through the debug log and checks the lines that arrive on standard error. An
 * in-process test calls Setup for the minimum level and tag, opens a capture, logs, and passes the
 * capture to LinesOf, after which Parse splits a raw line into fields. Setup changes state shared
 * by the whole process, so the two tests that depend on a fresh logger or on the program's own
 * name run a helper program through HelperLines and read its output instead.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ketuupdate/DebugLog.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/OutputCapture.h"

using ketuupdate::DebugLog;

namespace {

// What the log wrote to standard error, once the stream is back.
std::vector<std::string> LinesOf(testsupport::OutputCapture& capture) {
    // Callers must finish logging first, as nothing written after this point reaches the capture.
    capture.Restore();
    return capture.Lines();
}

// One parsed log line: "[tag][HH:MM:SS][level]function(line): text".
struct LogLine {
    // All fields stay text. Parse checks that some of them are digits but converts nothing.
    std::string tag, time, level, function, line, text;
};

// Empty text is refused explicitly, because find_first_not_of also returns npos for it and a
// missing number would pass.
bool IsDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Works from left to right, with pos marking the end of what has been read.
// "[tag][12:34:56][1]F(7): one" gives the level "1", function "F", line "7" and text "one". On
// false, out may be partly filled, so callers assert the result before they use a field.
bool Parse(const std::string& raw, LogLine& out) {
    std::size_t pos = 0;
    // Reads one bracketed field and moves pos behind it. The '[' must stand exactly at pos, so
    // stray characters between two fields fail the parse.
    auto bracket = [&](std::string& field) {
        if (pos >= raw.size() || raw[pos] != '[') return false;
        const std::size_t close = raw.find(']', pos);
        if (close == std::string::npos) return false;
        field = raw.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        return true;
    };
    if (!bracket(out.tag) || !bracket(out.time) || !bracket(out.level)) return false;
    // Both searches start behind the level and take the first match, so a "): " inside the message
    // text does no harm.
    const std::size_t open = raw.find('(', pos);
    const std::size_t close = raw.find("): ", pos);
    // Without the order check, a "): " ahead of the '(' would make the length below wrap around.
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    out.function = raw.substr(pos, open - pos);
    out.line = raw.substr(open + 1, close - open - 1);
    // Skips the three characters of "): ". For an empty message close + 3 equals raw.size(), which
    // substr accepts and answers with an empty string.
    out.text = raw.substr(close + 3);
    const std::string& t = out.time;
    // The size is tested first so that positions 2 and 5 exist. Only the shape is checked:
    // "99:99:99" would pass.
    const bool timeOk = t.size() == 8 && t[2] == ':' && t[5] == ':' && IsDigits(t.substr(0, 2)) &&
                        IsDigits(t.substr(3, 2)) && IsDigits(t.substr(6, 2));
    return timeOk && IsDigits(out.level) && IsDigits(out.line) && !out.function.empty();
}

// Reads until ReadLine returns false, with up to 10 seconds for each line, then expects exit
// status 0. The checks are EXPECT ones because gtest's ASSERT macros can't be used in a function
// that returns a value.
std::vector<std::string> HelperLines(const std::vector<std::string>& args) {
    testsupport::ChildProcess child;
    std::vector<std::string> argv{KETU_SUPPORT_HELPER};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_TRUE(child.Start(argv));
    std::vector<std::string> lines;
    std::string line;
    while (child.ReadLine(line, std::chrono::seconds(10))) lines.push_back(line);
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 0);
    return lines;
}

}  // namespace

TEST(DebugLogTest, LineFormat) {
    DebugLog::Setup(0, "tag");
    testsupport::OutputCapture capture(testsupport::OutputCapture::Stream::Stderr);
    // The log call must stay on the very next line. A comment or blank line between the two would
    // make the line number check fail.
    const int line = __LINE__ + 1;
    KETU_DEBUG_LOG("zhttp::HttpDownLoader::_DownloadFull", 1, "size %d of %s", 42, "a.zip");
    const auto lines = LinesOf(capture);
    ASSERT_EQ(lines.size(), 1u);
    LogLine m;
    ASSERT_TRUE(Parse(lines[0], m)) << lines[0];
    EXPECT_EQ(m.tag, "tag");
    EXPECT_EQ(m.level, "1");
    EXPECT_EQ(m.function, "zhttp::HttpDownLoader::_DownloadFull");
    EXPECT_EQ(m.line, std::to_string(line));
    EXPECT_EQ(m.text, "size 42 of a.zip");
}

TEST(DebugLogTest, SplitsMessagesIntoLines) {
    struct Case {
        const char* message;
        std::vector<std::string> texts;
    };
    // A line feed ends a line, so a final one adds no empty line, while "\n" alone gives one empty
    // line and "" gives none. A carriage return drops what follows it up to the next line feed:
    // "cut\rhidden\nnext" gives "cut" and "next".
    const Case cases[] = {
        {"one\r\ntwo", {"one", "two"}},
        {"one\ntwo\n", {"one", "two"}},
        {"a\n\nb", {"a", "", "b"}},
        {"cut\rhidden\nnext", {"cut", "next"}},
        {"", {}},
        {"\n", {""}},
    };
    DebugLog::Setup(0, "tag");
    for (const auto& c : cases) {
        // A new capture for each case keeps the line count to one message.
        testsupport::OutputCapture capture(testsupport::OutputCapture::Stream::Stderr);
        // Log takes the line number before the level, here 7 and 3. The "%s" keeps the message
        // from being read as a format.
        DebugLog::Log("F", 7, 3, "%s", c.message);
        const auto lines = LinesOf(capture);
        ASSERT_EQ(lines.size(), c.texts.size()) << c.message;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            LogLine m;
            ASSERT_TRUE(Parse(lines[i], m)) << lines[i];
            EXPECT_EQ(m.text, c.texts[i]);
            EXPECT_EQ(lines[i].find('\r'), std::string::npos);
        }
    }
}

TEST(DebugLogTest, LevelsBelowTheMinimumAreDropped) {
    // The minimum is inclusive: with 3, levels 0 and 1 are dropped and 3 is written.
    DebugLog::Setup(3, "tag");
    testsupport::OutputCapture capture(testsupport::OutputCapture::Stream::Stderr);
    DebugLog::Log("F", 1, 0, "detail");
    DebugLog::Log("F", 1, 1, "notable");
    DebugLog::Log("F", 1, 3, "error");
    const auto lines = LinesOf(capture);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[3]F(1): error"), std::string::npos);
}

TEST(DebugLogTest, LongMessageIsCutTo1023Bytes) {
    DebugLog::Setup(0, "tag");
    const std::string longText(3000, 'x');
    testsupport::OutputCapture capture(testsupport::OutputCapture::Stream::Stderr);
    DebugLog::Log("F", 1, 3, "%s", longText.c_str());
    const auto lines = LinesOf(capture);
    ASSERT_EQ(lines.size(), 1u);
    LogLine m;
    ASSERT_TRUE(Parse(lines[0], m));
    // The limit applies to the message text alone; the prefix comes on top. The other 1977 bytes
    // are dropped, not moved to a second line.
    EXPECT_EQ(m.text.size(), 1023u);
}

TEST(DebugLogTest, CutNeverSplitsAUtf8Character) {
    DebugLog::Setup(0, "tag");
    // 1022 ASCII bytes, then a 3-byte character that would straddle the cut.
    const std::string text = std::string(1022, 'y') + "\xE4\xB8\xAD" + "tail";
    testsupport::OutputCapture capture(testsupport::OutputCapture::Stream::Stderr);
    DebugLog::Log("F", 1, 3, "%s", text.c_str());
    const auto lines = LinesOf(capture);
    ASSERT_EQ(lines.size(), 1u);
    LogLine m;
    ASSERT_TRUE(Parse(lines[0], m));
    // Byte 1023 would be the first of the three character bytes, so the whole character goes and
    // the text ends at 1022 bytes.
    EXPECT_EQ(m.text, std::string(1022, 'y'));
}

TEST(DebugLogTest, LinesOfThreadsDoNotMix) {
    DebugLog::Setup(0, "tag");
    testsupport::OutputCapture capture(testsupport::OutputCapture::Stream::Stderr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Captures t by value, since the loop changes it while the threads run. Thread t logs its
        // own letter and passes t as the line number, so each line tells which letters it must
        // hold: F(2) goes with 200 times 'c'.
        threads.emplace_back([t] {
            const std::string body(200, static_cast<char>('a' + t));
            for (int i = 0; i < 100; ++i) DebugLog::Log("F", t, 1, "%s", body.c_str());
        });
    }
    // The threads must end before the capture is restored, or late lines would be missing from the
    // 400.
    for (auto& thread : threads) thread.join();
    const auto lines = LinesOf(capture);
    ASSERT_EQ(lines.size(), 400u);
    for (const auto& line : lines) {
        LogLine m;
        ASSERT_TRUE(Parse(line, m)) << line;
        EXPECT_EQ(m.text, std::string(200, static_cast<char>('a' + std::stoi(m.line))));
    }
}

TEST(DebugLogTest, DebugSwitch) {
    EXPECT_EQ(DebugLog::MinLevelForDebugSwitch("true"), 0);
    // Only the exact text "true" selects level 0; other case, a trailing space or "1" all give 3.
    for (const char* value : {"", "false", "TRUE", "1", "true "}) {
        EXPECT_EQ(DebugLog::MinLevelForDebugSwitch(value), 3) << value;
    }
}

TEST(DebugLogTest, NothingIsWrittenBeforeSetup) {
    // Needs a new process, because other tests in this one call Setup. The "done" line shows that
    // the helper ran to its end.
    EXPECT_EQ(HelperLines({"log-before-setup"}), std::vector<std::string>{"done"});
}

TEST(DebugLogTest, SetupTagsLinesWithTheProgramName) {
    struct Case {
        const char* level;
        std::vector<std::string> levels;
    };
    for (const Case& c : {Case{"0", {"0", "1", "3"}}, Case{"3", {"3"}}}) {
        auto lines = HelperLines({"log-setup", c.level});
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "done");
        // Removes the closing "done" so that only log lines are left to count and parse.
        lines.pop_back();
        ASSERT_EQ(lines.size(), c.levels.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            LogLine m;
            ASSERT_TRUE(Parse(lines[i], m)) << lines[i];
            EXPECT_EQ(m.tag, "update_support_helper");
            EXPECT_EQ(m.function, "Helper::Log");
            // The helper's messages end in their level digit, which ties each text to the level in
            // its prefix.
            EXPECT_EQ(m.text.substr(m.text.size() - 1), m.level);
            EXPECT_EQ(m.level, c.levels[i]);
        }
    }
}
