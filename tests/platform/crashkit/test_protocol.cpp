// The messages on the crash pipe: round trips, partial input, and input the server refuses.
#include <gtest/gtest.h>

#include "ketu/crashkit/ClientInfo.h"
#include "ketu/crashkit/Protocol.h"

namespace {

namespace p = ketu::crashkit::protocol;
using ketu::crashkit::CustomInfoEntry;

// Parses bytes that should hold exactly one message and returns it. The checks are EXPECT because
// gtest's ASSERT macros need a function that returns void, so after a failure the caller still
// gets a message and goes on.
p::Message ParseOk(const std::vector<std::uint8_t>& bytes) {
    p::Message message;
    std::size_t used = 0;
    EXPECT_EQ(p::ParseMessage(bytes.data(), bytes.size(), message, used), p::ParseStatus::Ok);
    EXPECT_EQ(used, bytes.size());
    return message;
}

TEST(CrashProtocol, MessagesRoundTrip) {
    p::RegisterMessage registration;
    registration.pid = 4242;
    // The last entry has an empty value, which must arrive as an entry of its own and not be
    // dropped.
    registration.customInfo = {{"ptype", "updater"}, {"product", "OrbelleUpdate"}, {"mid", ""}};
    p::Message m = ParseOk(p::EncodeRegister(registration));
    ASSERT_EQ(m.type, p::MessageType::Register);
    EXPECT_EQ(m.registration.pid, 4242u);
    ASSERT_EQ(m.registration.customInfo.size(), 3u);
    EXPECT_EQ(m.registration.customInfo[1].name, "product");
    EXPECT_EQ(m.registration.customInfo[1].value, "OrbelleUpdate");
    EXPECT_EQ(m.registration.customInfo[2].value, "");

    p::DumpRequestMessage dump;
    dump.threadId = 77;
    dump.signal = 11;
    // A negative code shows that the sign survives the encoding.
    dump.signalCode = -6;
    // The top bit is set and both halves differ, so an address cut to 32 bits or with its halves
    // swapped would be noticed.
    dump.faultAddress = 0xdeadbeefcafef00dull;
    dump.contextAddress = 0x7ffd12345678ull;
    m = ParseOk(p::EncodeDumpRequest(dump));
    ASSERT_EQ(m.type, p::MessageType::DumpRequest);
    EXPECT_EQ(m.dump.threadId, 77u);
    EXPECT_EQ(m.dump.signal, 11);
    EXPECT_EQ(m.dump.signalCode, -6);
    EXPECT_EQ(m.dump.faultAddress, dump.faultAddress);
    EXPECT_EQ(m.dump.contextAddress, dump.contextAddress);

    m = ParseOk(p::EncodeUploadRequest({0xfffffffe}));
    EXPECT_EQ(m.upload.crashId, 0xfffffffeu);

    m = ParseOk(p::EncodeDumpAck({true, "0b1c2d3e-aaaa-4bbb-8ccc-0123456789ab"}));
    EXPECT_TRUE(m.dumpAck.succeeded);
    EXPECT_EQ(m.dumpAck.dumpId, "0b1c2d3e-aaaa-4bbb-8ccc-0123456789ab");
}

// A reader of the pipe can get a message in pieces, or several at once. A prefix must report
// NeedMore and consume nothing, and a complete message must consume its own bytes and leave the
// next one alone.
TEST(CrashProtocol, EveryPrefixNeedsMoreAndTwoMessagesParseInTurn) {
    p::RegisterMessage registration;
    registration.pid = 1;
    registration.customInfo = {{"version", "1.2.3"}};
    std::vector<std::uint8_t> bytes = p::EncodeRegister(registration);
    const std::size_t first = bytes.size();
    for (std::size_t n = 0; n < first; ++n) {
        p::Message m;
        // Starts at a wrong value, so the zero expected below must have been written by the
        // parser.
        std::size_t used = 99;
        EXPECT_EQ(p::ParseMessage(bytes.data(), n, m, used), p::ParseStatus::NeedMore) << n;
        EXPECT_EQ(used, 0u);
    }
    const std::vector<std::uint8_t> upload = p::EncodeUploadRequest({5});
    bytes.insert(bytes.end(), upload.begin(), upload.end());
    p::Message m;
    std::size_t used = 0;
    ASSERT_EQ(p::ParseMessage(bytes.data(), bytes.size(), m, used), p::ParseStatus::Ok);
    EXPECT_EQ(used, first);
    // The start and the length are computed from the old value of used before the call overwrites
    // it, so parsing resumes right after the first message.
    ASSERT_EQ(p::ParseMessage(bytes.data() + used, bytes.size() - used, m, used),
              p::ParseStatus::Ok);
    EXPECT_EQ(m.type, p::MessageType::UploadRequest);
}

TEST(CrashProtocol, MalformedInputIsInvalid) {
    const std::vector<std::uint8_t> good = p::EncodeUploadRequest({5});
    // Changes one byte in a copy of a good message, so each case built with it has a single fault
    // and leaves the others untouched.
    auto with = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> b = good;
        b[at] = value;
        return b;
    };
    // Puts a correct header before any payload, so that the payload checks are reached. The header
    // is 12 bytes: four of magic, two of version, two of type and four of payload length.
    auto withPayload = [](p::MessageType type, std::vector<std::uint8_t> payload) {
        std::vector<std::uint8_t> b = {
            0x4b, 0x43, 0x52, 0x51, 1, 0, static_cast<std::uint8_t>(type), 0};
        const std::uint32_t n = static_cast<std::uint32_t>(payload.size());
        // Writes the length low byte first: a payload of 3 bytes gives 3, 0, 0, 0.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // These must be Invalid rather than NeedMore, since more bytes can't repair them. A single
    // wrong first byte is enough, and 0x7f in byte 11 claims a payload of at least 0x7f000000
    // bytes, which a server must not wait for. In the register payloads the first four bytes are
    // the pid and the next four the entry count.
    const Case cases[] = {
        {"first byte not the magic", {'X'}},
        {"wrong magic", with(3, 0)},
        {"unknown version", with(4, 2)},
        {"unknown type", with(6, 9)},
        {"payload above the limit", with(11, 0x7f)},
        {"upload request of 3 bytes", withPayload(p::MessageType::UploadRequest, {1, 2, 3})},
        {"dump request too short", withPayload(p::MessageType::DumpRequest, {0, 0, 0, 0})},
        {"register without count", withPayload(p::MessageType::Register, {1, 0, 0, 0})},
        {"register with too many entries",
         withPayload(p::MessageType::Register, {1, 0, 0, 0, 65, 0, 0, 0})},
        {"entry longer than its payload",
         withPayload(p::MessageType::Register, {1, 0, 0, 0, 1, 0, 0, 0, 9, 0, 'a'})},
        {"name above its size",
         [&] {
             // The lengths agree here: 64 is declared, 64 bytes follow, and then comes a value of
             // length 0. Only the size of the name is left as a reason to refuse it.
             std::vector<std::uint8_t> payload = {1, 0, 0, 0, 1, 0, 0, 0, 64, 0};
             payload.insert(payload.end(), 64, 'n');
             payload.insert(payload.end(), {0, 0});
             return withPayload(p::MessageType::Register, payload);
         }()},
        {"trailing bytes after the entries",
         withPayload(p::MessageType::Register, {1, 0, 0, 0, 0, 0, 0, 0, 7})},
        {"dump ack with result 2",
         [&] {
             // The payload has its full size, so the length check can't be what refuses it; the
             // result byte 2 is.
             std::vector<std::uint8_t> payload(p::kDumpAckPayload, 0);
             payload[0] = 2;
             return withPayload(p::MessageType::DumpAck, payload);
         }()},
    };
    for (const Case& c : cases) {
        p::Message m;
        std::size_t used = 0;
        EXPECT_EQ(p::ParseMessage(c.bytes.data(), c.bytes.size(), m, used), p::ParseStatus::Invalid)
            << c.name;
    }
}

TEST(CrashProtocol, CustomInfoIsCutAtCharacterBoundaries) {
    const std::string longName(100, 'n');
    // 2-byte characters: a cut at 255 bytes would split one.
    std::string longValue;
    // This makes 400 bytes. Byte 255 would be the first half of the 128th character, so the cut
    // falls back to 127 whole characters, or 254 bytes.
    for (int i = 0; i < 200; ++i) longValue += "\xc3\xa9";
    const CustomInfoEntry entry(longName, longValue);
    EXPECT_EQ(entry.name.size(), CustomInfoEntry::kNameMaxLength - 1);
    EXPECT_EQ(entry.value.size(), 254u);
    EXPECT_EQ(entry.value, longValue.substr(0, 254));

    // The encoder cuts too, so what a client sends always parses.
    p::RegisterMessage registration;
    // Assigning the fields after construction gets round the cut in the constructor, so the long
    // strings reach the encoder whole. Its result must match what the constructor made of them.
    registration.customInfo.push_back(CustomInfoEntry());
    registration.customInfo[0].name = longName;
    registration.customInfo[0].value = longValue;
    const p::Message m = ParseOk(p::EncodeRegister(registration));
    ASSERT_EQ(m.registration.customInfo.size(), 1u);
    EXPECT_EQ(m.registration.customInfo[0].name, entry.name);
    EXPECT_EQ(m.registration.customInfo[0].value, entry.value);
}

}  // namespace
