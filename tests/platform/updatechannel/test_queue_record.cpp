/*
 * Pins down the fixed-size record of the update queues, byte by byte. The first tests hold the
 * field offsets, the message numbers and the byte order of the header. A record then goes through
 * EncodeRecord and DecodeRecord, which must also refuse wrong sizes and null pointers. The
 * remaining tests fill the payload with SetString and read it back with Text, using lengths at and
 * beyond the limits. Nothing is shared: a test that needs a record builds its own with MakeRecord,
 * which takes receiver, sender and type in that order.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "ketu/updatechannel/QueueRecord.h"

namespace uc = ketu::updatechannel;

namespace {

TEST(QueueRecordTest, LayoutIsTheWireLayout) {
    // Five header words of 4 bytes make 20, and the 1024 payload bytes bring it to 1044, with no
    // padding.
    EXPECT_EQ(sizeof(uc::QueueRecord), 1044u);
    EXPECT_EQ(offsetof(uc::QueueRecord, receiver), 0u);
    EXPECT_EQ(offsetof(uc::QueueRecord, sender), 4u);
    EXPECT_EQ(offsetof(uc::QueueRecord, type), 8u);
    EXPECT_EQ(offsetof(uc::QueueRecord, payload_kind), 12u);
    EXPECT_EQ(offsetof(uc::QueueRecord, payload_length), 16u);
    EXPECT_EQ(offsetof(uc::QueueRecord, payload), 20u);
}

TEST(QueueRecordTest, MessageNumbersOfBothDirections) {
    // The right-hand numbers are written out so that renumbering a constant fails here. The list
    // has gaps at 10, 11 and 13.
    const std::vector<std::pair<std::int32_t, std::int32_t>> numbers = {
        {uc::msg::kTest, 1},         {uc::msg::kCheckUpdate, 2}, {uc::msg::kDownload, 3},
        {uc::msg::kStopDownload, 4}, {uc::msg::kLimitSpeed, 5},  {uc::msg::kInstall, 6},
        {uc::msg::kProgress, 7},     {uc::msg::kResult, 8},      {uc::msg::kReleaseNote, 9},
        {uc::msg::kHeartBeat, 12},   {uc::msg::kExit, 14},       {uc::msg::kRegister, 15},
        {uc::msg::kUnregister, 16},
    };
    for (const auto& [constant, wire] : numbers) {
        EXPECT_EQ(constant, wire);
    }
    EXPECT_EQ(uc::kPayloadText, 8);
    EXPECT_EQ(uc::kPayloadNone, 0);
}

TEST(QueueRecordTest, EncodeWritesLittleEndianHeaderAndPayload) {
    // Each byte of the two ids differs, so a swapped order would show. The type -2 checks the
    // sign: in two's complement it becomes FE FF FF FF.
    uc::QueueRecord record = uc::MakeRecord(0x01020304u, 0xA0B0C0D0u, -2);
    record.SetString("hi");
    // The 0xEE filling exposes bytes that EncodeRecord leaves unwritten, which a zeroed buffer
    // would hide.
    std::vector<unsigned char> bytes(uc::kRecordSize, 0xEE);
    ASSERT_TRUE(uc::EncodeRecord(record, bytes.data(), bytes.size()));
    const std::vector<unsigned char> header = {
        0x04, 0x03, 0x02, 0x01,  // receiver
        0xD0, 0xC0, 0xB0, 0xA0,  // sender
        0xFE, 0xFF, 0xFF, 0xFF,  // type -2
        0x08, 0x00, 0x00, 0x00,  // text payload
        0x03, 0x00, 0x00, 0x00,  // "hi" and its NUL
    };
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 20), header);
    EXPECT_EQ(bytes[20], 'h');
    EXPECT_EQ(bytes[21], 'i');
    EXPECT_EQ(bytes[22], 0);
}

TEST(QueueRecordTest, DecodeRoundTripsAndRefusesOtherSizes) {
    uc::QueueRecord record = uc::MakeRecord(77, 88, uc::msg::kReleaseNote);
    record.SetString("{\"status\":\"1\"}");
    // The spare byte keeps the size 1045 tried below inside the buffer.
    std::vector<unsigned char> bytes(uc::kRecordSize + 1, 0);
    ASSERT_TRUE(uc::EncodeRecord(record, bytes.data(), uc::kRecordSize));

    uc::QueueRecord decoded = uc::MakeRecord(1, 1, 1);
    ASSERT_TRUE(uc::DecodeRecord(bytes.data(), uc::kRecordSize, &decoded));
    EXPECT_EQ(decoded.receiver, 77u);
    EXPECT_EQ(decoded.sender, 88u);
    EXPECT_EQ(decoded.type, uc::msg::kReleaseNote);
    EXPECT_EQ(decoded.payload_kind, uc::kPayloadText);
    EXPECT_EQ(decoded.Text(), "{\"status\":\"1\"}");

    // Nothing, a bare header, one byte too few and one too many: DecodeRecord wants exactly 1044
    // and must leave the output as it was when it refuses.
    for (std::size_t size :
         {std::size_t{0}, std::size_t{20}, std::size_t{1043}, std::size_t{1045}}) {
        uc::QueueRecord untouched = uc::MakeRecord(5, 6, 7);
        EXPECT_FALSE(uc::DecodeRecord(bytes.data(), size, &untouched)) << size;
        EXPECT_EQ(untouched.receiver, 5u) << size;
        EXPECT_EQ(untouched.type, 7) << size;
    }
    EXPECT_FALSE(uc::DecodeRecord(nullptr, uc::kRecordSize, &decoded));
    EXPECT_FALSE(uc::DecodeRecord(bytes.data(), uc::kRecordSize, nullptr));
    // Encoding needs room for the whole record, even when the text in it is short.
    EXPECT_FALSE(uc::EncodeRecord(record, bytes.data(), uc::kRecordSize - 1));
    EXPECT_FALSE(uc::EncodeRecord(record, nullptr, uc::kRecordSize));
}

TEST(QueueRecordTest, ClearZeroesTheFiveHeaderWords) {
    uc::QueueRecord record = uc::MakeRecord(1, 2, 3);
    record.SetString("abc");
    record.Clear();
    EXPECT_EQ(record.receiver, 0u);
    EXPECT_EQ(record.sender, 0u);
    EXPECT_EQ(record.type, 0);
    EXPECT_EQ(record.payload_kind, 0);
    EXPECT_EQ(record.payload_length, 0);
    EXPECT_EQ(record.Text(), "");
}

// expected_length is what SetString returns and stores, expected_text the number of characters
// kept. The length counts the NUL until it reaches 1023: 1022 characters give 1023, but 1023
// characters give 1023 as well. The return value alone therefore doesn't tell whether a text was
// cut.
struct SetStringCase {
    const char* name;
    std::size_t characters;  // length of a text of 'x'
    int expected_length;
    std::size_t expected_text;
};

TEST(QueueRecordTest, SetStringCapsAtTheRecordLimit) {
    const SetStringCase cases[] = {
        {"empty text", 0, 1, 0},
        {"short text", 3, 4, 3},
        {"longest whole text", 1022, 1023, 1022},
        {"one byte too long", 1023, 1023, 1023},
        {"far too long", 5000, 1023, 1023},
    };
    for (const SetStringCase& c : cases) {
        uc::QueueRecord record = uc::MakeRecord(1, 2, 3);
        // With 'z' everywhere, a NUL after the text can only come from SetString.
        std::memset(record.payload, 'z', sizeof(record.payload));
        const std::string text(c.characters, 'x');
        EXPECT_EQ(record.SetString(text.c_str()), c.expected_length) << c.name;
        EXPECT_EQ(record.payload_length, c.expected_length) << c.name;
        EXPECT_EQ(record.payload_kind, uc::kPayloadText) << c.name;
        EXPECT_EQ(record.payload[c.expected_text], '\0') << c.name;
        EXPECT_EQ(record.Text(), std::string(c.expected_text, 'x')) << c.name;
    }
}

TEST(QueueRecordTest, SetStringOfMissingTextKeepsTheKind) {
    uc::QueueRecord record = uc::MakeRecord(1, 2, 3);
    record.SetString("before");
    ASSERT_EQ(record.payload_kind, uc::kPayloadText);
    // A null text returns -1 and sets the length to 0, but the record still says it holds text.
    EXPECT_EQ(record.SetString(static_cast<const char*>(nullptr)), -1);
    EXPECT_EQ(record.payload_length, 0);
    EXPECT_EQ(record.payload_kind, uc::kPayloadText);
    EXPECT_EQ(record.Text(), "");
}

// Text() must stay inside the payload whatever the peer wrote into the header.
TEST(QueueRecordTest, TextReadsSafelyFromHostileHeaders) {
    struct Case {
        const char* name;
        std::int32_t length;
        bool fill_without_nul;
        std::size_t expected_size;
    };
    // The expected size is the smallest of the length, the 1024 payload bytes and the distance to
    // the first NUL, and 0 for a negative length. So 4000 gives 1024 without a NUL, and 1000 gives
    // 4 for "abcd".
    const Case cases[] = {
        {"negative length", -5, true, 0},
        {"zero length", 0, true, 0},
        {"length past the payload, no NUL", 4000, true, 1024},
        {"length shorter than the text", 3, true, 3},
        {"NUL inside the length", 1000, false, 4},
    };
    for (const Case& c : cases) {
        uc::QueueRecord record = uc::MakeRecord(1, 2, 3);
        std::memset(record.payload, 'q', sizeof(record.payload));
        if (!c.fill_without_nul) {
            // Five bytes, so that the NUL after "abcd" is copied too and ends the text before the
            // 'q' filling.
            std::memcpy(record.payload, "abcd", 5);
        }
        record.payload_kind = uc::kPayloadText;
        record.payload_length = c.length;
        EXPECT_EQ(record.Text().size(), c.expected_size) << c.name;
    }
}

}  // namespace
