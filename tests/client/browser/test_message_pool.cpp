// The message records and their pool: capacity classes, reuse, deep copies, cut names.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "browser/ZRMessagePool.h"
#include "browser/ZRMessageRef.h"

namespace {

// Builds ZRMessageRef objects and watches the one shared ZRMessagePool behind them. Constructing a
// ref obtains a record suited to the length of its data, and destroying the ref gives the record
// back, so inner scopes decide when a release happens. The pool's free and handed-out counts
// outlive a single test, which is why they are compared with values read beforehand and not with
// fixed numbers. The later tests check what a ref copies from a string or from an incoming
// CefKit_Message.
ZRMessagePool* Pool() {
    return ZRMessagePool::Instance();
}

struct ClassCase {
    size_t length;
    int capacity;
};

TEST(MessagePoolTest, DataLengthSelectsTheCapacityClass) {
    // Lengths sit on both sides of each limit: 256 still belongs to class 256, and 257 moves to
    // 512. Past 1024 the capacity reads 1025 even for 70000 characters, so there it marks the
    // class and is no byte count.
    const std::vector<ClassCase> cases = {
        {0, 0},     {1, 256},    {255, 256},   {256, 256},   {257, 512},
        {512, 512}, {513, 1024}, {1024, 1024}, {1025, 1025}, {70000, 1025},
    };
    for (const ClassCase& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string data(c.length, 'x');
        ZRMessageRef ref(12, "q", data);
        EXPECT_EQ(ref.GetCapacity(), c.capacity);
        EXPECT_EQ(std::string(ref.GetData()), data);
        // A terminator follows data that fills its class too: 256 characters in class 256 need a
        // 257th byte.
        EXPECT_EQ(std::strlen(ref.GetRecord()->data), c.length);
    }
}

TEST(MessagePoolTest, ReleasedRecordsAreReusedWithinTheirClass) {
    const CefKit_Message* first = nullptr;
    {
        // Name and numbers are set to non-empty values so that the reset is visible when the
        // record comes back.
        ZRMessageRef ref(1, "a", std::string(300, 'a'), 7, 8);
        first = ref.GetRecord();
    }
    // Read after the release, so it includes the first record. The check below also keeps free512
    // - 1 from wrapping around.
    const size_t free512 = Pool()->FreeCount(512);
    ASSERT_GE(free512, 1u);
    {
        // The most recently released record of the class comes back, reset.
        ZRMessageRef ref(2, "", std::string(400, 'b'));
        EXPECT_EQ(ref.GetRecord(), first);
        EXPECT_EQ(ref.GetNumber1(), 0);
        EXPECT_EQ(ref.GetNumber2(), 0);
        EXPECT_STREQ(ref.GetName(), "");
        EXPECT_EQ(Pool()->FreeCount(512), free512 - 1);
    }
    EXPECT_EQ(Pool()->FreeCount(512), free512);
    {
        // Another class does not take it.
        ZRMessageRef ref(2, "", std::string(200, 'c'));
        EXPECT_NE(ref.GetRecord(), first);
        EXPECT_EQ(Pool()->FreeCount(512), free512);
    }
}

TEST(MessagePoolTest, ExactSizeRecordsAreNeverPooled) {
    const size_t handedOut = Pool()->HandedOutCount();
    std::vector<size_t> freeBefore;
    for (int c : {0, 256, 512, 1024}) freeBefore.push_back(Pool()->FreeCount(c));
    {
        ZRMessageRef ref(12, "q", std::string(1025, 'z'));
        EXPECT_EQ(ref.GetCapacity(), 1025);
        // An exact-size record does not count as handed out even while its ref is alive.
        EXPECT_EQ(Pool()->HandedOutCount(), handedOut);
    }
    size_t i = 0;
    for (int c : {0, 256, 512, 1024}) EXPECT_EQ(Pool()->FreeCount(c), freeBefore[i++]) << c;
}

TEST(MessagePoolTest, HandedOutRecordsAreTrackedUntilReleased) {
    const size_t handedOut = Pool()->HandedOutCount();
    std::vector<std::shared_ptr<ZRMessageRef>> held;
    std::set<const CefKit_Message*> records;
    for (int i = 0; i < 50; ++i) {
        // Lengths run from 0 to 980, which touches classes 0, 256, 512 and 1024 but stays below
        // the exact-size records, which the count would miss.
        held.push_back(ZRMessageRef::Create(12, "q", std::string(i * 20, 'd')));
        records.insert(held.back()->GetRecord());
    }
    EXPECT_EQ(records.size(), 50u) << "a record was handed out twice";
    EXPECT_EQ(Pool()->HandedOutCount(), handedOut + 50);
    // Released in an order different from the acquisition.
    for (size_t i = 0; i < held.size(); i += 2) held[i].reset();
    // The even indexes 0 to 48 are 25 of the 50 refs; clear() then releases the other 25.
    EXPECT_EQ(Pool()->HandedOutCount(), handedOut + 25);
    held.clear();
    EXPECT_EQ(Pool()->HandedOutCount(), handedOut);
}

TEST(MessageRefTest, IncomingRecordIsCopiedDeeply) {
    char data[] = "{\"a\":1}";
    CefKit_Message incoming{};
    incoming.type = 12;
    std::strcpy(incoming.name, "1_2_3");
    incoming.data = data;
    incoming.number1 = 5;
    incoming.number2 = 6;

    ZRMessageRef ref(&incoming);
    // The source's terminator is kept, so a ref that merely pointed at it would read X characters
    // and fail the comparison cleanly.
    std::memset(data, 'X', sizeof(data) - 1);
    std::memset(incoming.name, 'Y', 5);
    incoming.type = 99;

    EXPECT_EQ(ref.GetType(), 12);
    EXPECT_STREQ(ref.GetName(), "1_2_3");
    EXPECT_STREQ(ref.GetData(), "{\"a\":1}");
    EXPECT_EQ(ref.GetNumber1(), 5);
    EXPECT_EQ(ref.GetNumber2(), 6);
    EXPECT_NE(ref.GetRecord()->data, data);
}

TEST(MessageRefTest, NullDataReadsAsEmptyInClassZero) {
    CefKit_Message incoming{};
    incoming.type = 13;
    std::strcpy(incoming.name, "id");
    incoming.data = nullptr;
    ZRMessageRef ref(&incoming);
    EXPECT_EQ(ref.GetCapacity(), 0);
    EXPECT_STREQ(ref.GetData(), "");
    ASSERT_NE(ref.GetRecord()->data, nullptr);  // the library never gets a null pointer from us
}

TEST(MessageRefTest, NamesAreCutTo249Characters) {
    const std::string longName(300, 'n');
    ZRMessageRef outgoing(15, longName, "x");
    EXPECT_EQ(std::string(outgoing.GetRecord()->name), longName.substr(0, 249));

    // An incoming name that fills its field without a terminator is cut at the field's end.
    CefKit_Message incoming{};
    std::memset(incoming.name, 'm', sizeof(incoming.name));
    ZRMessageRef copy(&incoming);
    EXPECT_EQ(std::string(copy.GetName()), std::string(249, 'm'));
}

TEST(MessageRefTest, DataWithEmbeddedTerminatorKeepsItsBytes) {
    // The explicit length 5 keeps the bytes after the inner zero; without it the string would end
    // at "ab".
    const std::string data("ab\0cd", 5);
    ZRMessageRef ref(14, "q", data);
    EXPECT_EQ(std::memcmp(ref.GetRecord()->data, data.data(), 5), 0);
    EXPECT_EQ(ref.GetRecord()->data[5], '\0');
}

TEST(MessageRefTest, NullIncomingRecordGivesAnEmptyMessage) {
    // The cast selects the constructor that takes a record pointer.
    ZRMessageRef ref(static_cast<const CefKit_Message*>(nullptr));
    EXPECT_EQ(ref.GetType(), 0);
    EXPECT_STREQ(ref.GetName(), "");
    EXPECT_STREQ(ref.GetData(), "");
    EXPECT_EQ(ref.GetNumber1(), 0);
}

}  // namespace
