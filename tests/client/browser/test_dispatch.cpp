// Dispatch of incoming messages: filter order, consumption, removal, one message at a time.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"
#include "browser/ZRMsgFilter.h"

namespace {

// One logged call. The name is empty for "accept", because a filter is asked with the type alone.
struct Seen {
    std::string filter;
    std::string call;  // "accept" or "handle"
    int type;
    std::string name;
};

// Accepts the types it is given and consumes when told so; logs every call.
class RecordingFilter : public ZRMsgFilter {
public:
    // The log and its mutex belong to the caller and must outlive the filter. Several filters
    // share one log, which makes the order of calls across filters visible.
    RecordingFilter(std::string id, std::vector<int> types, bool consume, std::vector<Seen>* log,
                    std::mutex* logMutex)
        : m_id(std::move(id)),
          m_types(std::move(types)),
          m_consume(consume),
          m_log(log),
          m_logMutex(logMutex) {}

    bool Accept(int type) override {
        // Logged before the decision, so an offer that is declined shows up too.
        Record("accept", type, "");
        for (int t : m_types) {
            if (t == type) return true;
        }
        return false;
    }

    bool HandleMessage(std::shared_ptr<ZRMessageRef> message) override {
        Record("handle", message->GetType(), message->GetName());
        // Keeps shared ownership of the message after the dispatch has ended, until the next one
        // replaces it.
        last = message;
        return m_consume;
    }

    std::shared_ptr<ZRMessageRef> last;

private:
    void Record(const char* call, int type, const std::string& name) {
        std::lock_guard<std::mutex> lock(*m_logMutex);
        m_log->push_back({m_id, call, type, name});
    }

    std::string m_id;
    std::vector<int> m_types;
    bool m_consume;
    std::vector<Seen>* m_log;
    std::mutex* m_logMutex;
};

// Sends one message the way the browser side would, from a record on the stack. The record is
// zeroed first and at most size - 1 bytes of the name are copied, so the name ends with a zero
// even when it is cut. The data pointer is only lent for the duration of the call.
void Deliver(int type, const char* name, const char* data = nullptr) {
    CefKit_Message record{};
    record.type = type;
    std::strncpy(record.name, name, sizeof(record.name) - 1);
    record.data = const_cast<char*>(data);
    ZRCefAppHelper::OnCefMessage(&record);
}

class DispatchTest : public ::testing::Test {
protected:
    // Registers the filter and remembers it for TearDown. The order of the Add calls is the order
    // in which the filters are asked.
    std::shared_ptr<RecordingFilter> Add(const std::string& id, std::vector<int> types,
                                         bool consume) {
        auto filter =
            std::make_shared<RecordingFilter>(id, std::move(types), consume, &log_, &logMutex_);
        ZRCefAppHelper::Instance()->RegisterFilter(filter);
        filters_.push_back(filter);
        return filter;
    }

    // The helper is shared by all tests in the process, so filters left behind would see the
    // messages of the next test. Tests that register directly must also put the filter into
    // filters_. Some entries were already unregistered by the test itself, so removing an absent
    // filter has to do no harm.
    void TearDown() override {
        for (auto& f : filters_) ZRCefAppHelper::Instance()->UnregisterFilter(f);
        EXPECT_EQ(ZRCefAppHelper::Instance()->FilterCount(), 0u);
    }

    // Reduces the log to "id:type" for handled messages, in call order, leaving out the mere
    // offers.
    std::vector<std::string> Handled() {
        std::vector<std::string> out;
        for (const Seen& s : log_) {
            if (s.call == "handle") out.push_back(s.filter + ":" + std::to_string(s.type));
        }
        return out;
    }

    std::vector<Seen> log_;
    std::mutex logMutex_;
    std::vector<std::shared_ptr<ZRMsgFilter>> filters_;
};

TEST_F(DispatchTest, FirstConsumingFilterStopsTheWalk) {
    Add("a", {12}, true);
    Add("b", {12, 21}, true);
    Add("c", {21}, false);

    Deliver(12, "q1");  // a consumes: b never sees it
    Deliver(21, "u");   // a declines at Accept, b consumes
    EXPECT_EQ(Handled(), (std::vector<std::string>{"a:12", "b:21"}));

    // Every filter before the consumer was asked, none after it.
    std::vector<std::string> accepts;
    for (const Seen& s : log_) {
        if (s.call == "accept") accepts.push_back(s.filter + ":" + std::to_string(s.type));
    }
    // Type 12 ends at "a". Type 21 is declined by "a" and consumed by "b", so "c" is not asked
    // although it accepts 21.
    EXPECT_EQ(accepts, (std::vector<std::string>{"a:12", "a:21", "b:21"}));
}

TEST_F(DispatchTest, FilterThatDoesNotConsumePassesTheMessageOn) {
    Add("a", {12}, false);
    Add("b", {12}, true);
    Add("c", {12}, true);
    Deliver(12, "q");
    // "a" handles the message but returns false, so the walk goes on; "b" returns true and "c" is
    // left out.
    EXPECT_EQ(Handled(), (std::vector<std::string>{"a:12", "b:12"}));
}

TEST_F(DispatchTest, UnacceptedTypeIsOfferedToAllAndDropped) {
    Add("a", {12}, true);
    Add("b", {13}, true);
    Deliver(77, "x");
    EXPECT_TRUE(Handled().empty());
    // Two entries, one offer for each filter, and no handling.
    ASSERT_EQ(log_.size(), 2u);
    EXPECT_EQ(log_[0].filter, "a");
    EXPECT_EQ(log_[1].filter, "b");
}

TEST_F(DispatchTest, RemovingAFilterRegisteredTwiceRemovesBothEntries) {
    auto twice = Add("t", {12}, false);
    // Registered directly so that the same filter is entered a second time; filters_ already holds
    // it for TearDown.
    ZRCefAppHelper::Instance()->RegisterFilter(twice);
    Add("o", {12}, false);
    EXPECT_EQ(ZRCefAppHelper::Instance()->FilterCount(), 3u);
    Deliver(12, "q");
    EXPECT_EQ(Handled(), (std::vector<std::string>{"t:12", "t:12", "o:12"}));

    ZRCefAppHelper::Instance()->UnregisterFilter(twice);
    // One call removes both entries, taking the count from 3 to 1.
    EXPECT_EQ(ZRCefAppHelper::Instance()->FilterCount(), 1u);
    log_.clear();
    Deliver(12, "q");
    EXPECT_EQ(Handled(), (std::vector<std::string>{"o:12"}));
}

TEST_F(DispatchTest, MessageOutlivesTheDispatchWhileAFilterHoldsIt) {
    auto a = Add("a", {12}, true);
    const std::string data(600, 'p');
    Deliver(12, "held", data.c_str());
    // A copy of the pointer is taken now, because the next message overwrites the filter's own.
    const std::shared_ptr<ZRMessageRef> held = a->last;
    ASSERT_TRUE(held);
    // A later message of the same class does not reuse the held record.
    Deliver(12, "next", std::string(600, 'q').c_str());
    // Both messages carry 600 bytes, so a record freed too early could be reused for the second.
    // Different addresses and unchanged contents show that holding the pointer keeps the record in
    // use.
    EXPECT_NE(a->last->GetRecord(), held->GetRecord());
    EXPECT_STREQ(held->GetName(), "held");
    EXPECT_EQ(std::string(held->GetData()), data);
}

// Registers another filter and removes itself from inside HandleMessage: this must neither
// deadlock on the dispatcher's mutex nor change the walk of the current message.
class SelfEditingFilter : public ZRMsgFilter {
public:
    explicit SelfEditingFilter(std::shared_ptr<ZRMsgFilter> other) : m_other(std::move(other)) {}
    bool Accept(int) override { return true; }
    bool HandleMessage(std::shared_ptr<ZRMessageRef>) override {
        ++calls;
        ZRCefAppHelper::Instance()->RegisterFilter(m_other);
        ZRCefAppHelper::Instance()->UnregisterFilter(self.lock());
        // Not consuming lets the walk go on, so the newly added filter would get this message if
        // the walk used the changed list.
        return false;
    }
    // A weak pointer, since a shared one to itself would keep the filter alive for good. The test
    // must set it after creation and before the first message.
    std::weak_ptr<ZRMsgFilter> self;
    int calls = 0;

private:
    std::shared_ptr<ZRMsgFilter> m_other;
};

TEST_F(DispatchTest, FilterChangesFromInsideADispatchApplyAfterIt) {
    auto late =
        std::make_shared<RecordingFilter>("late", std::vector<int>{12}, true, &log_, &logMutex_);
    // Remembered for TearDown but not registered with Add(), because the editor is to register it
    // during the dispatch.
    filters_.push_back(late);
    auto editor = std::make_shared<SelfEditingFilter>(late);
    editor->self = editor;
    ZRCefAppHelper::Instance()->RegisterFilter(editor);
    filters_.push_back(editor);

    Deliver(12, "first");
    EXPECT_EQ(editor->calls, 1);
    EXPECT_TRUE(Handled().empty()) << "the new filter saw the message during which it was added";
    // The editor has removed itself and the late filter has come in, so one is left.
    EXPECT_EQ(ZRCefAppHelper::Instance()->FilterCount(), 1u);

    Deliver(12, "second");
    EXPECT_EQ(editor->calls, 1);
    EXPECT_EQ(Handled(), (std::vector<std::string>{"late:12"}));
}

// Counts filters running at the same moment.
class ConcurrencyProbe : public ZRMsgFilter {
public:
    bool Accept(int) override {
        // Accept is counted as well, so a thread asking the filter while another is handling a
        // message is also an overlap.
        Enter();
        Leave();
        return true;
    }
    bool HandleMessage(std::shared_ptr<ZRMessageRef>) override {
        Enter();
        // Gives other threads a chance to run while this one is inside, which makes a missing lock
        // more likely to show.
        std::this_thread::yield();
        ++handled;
        Leave();
        return true;
    }
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> handled{0};

private:
    void Enter() {
        // fetch_add returns the value before the addition: 0 for the first to enter, 1 or more
        // when another call is still inside.
        if (inside.fetch_add(1) != 0) ++overlaps;
    }
    void Leave() { inside.fetch_sub(1); }
};

TEST_F(DispatchTest, MessagesFromManyThreadsAreHandledOneAtATime) {
    auto probe = std::make_shared<ConcurrencyProbe>();
    ZRCefAppHelper::Instance()->RegisterFilter(probe);
    filters_.push_back(probe);

    constexpr int kThreads = 6;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread sends its own size, from 100 bytes for t = 0 to 1100 for t = 5, so
            // messages of different sizes are in play at once. The text lives until the thread's
            // last delivery is done.
            const std::string data(100 + t * 200, 'd');
            for (int i = 0; i < kPerThread; ++i) Deliver(12, "q", data.c_str());
        });
    }
    for (auto& th : threads) th.join();
    // Read after all threads have joined: 6 * 500 = 3000 messages, none lost.
    EXPECT_EQ(probe->handled.load(), kThreads * kPerThread);
    EXPECT_EQ(probe->overlaps.load(), 0);
}

class ThrowingFilter : public ZRMsgFilter {
public:
    bool Accept(int) override { return true; }
    bool HandleMessage(std::shared_ptr<ZRMessageRef>) override {
        throw std::runtime_error("filter fault");
    }
};

TEST_F(DispatchTest, FilterExceptionDropsTheMessageAndReleasesTheMutex) {
    auto thrower = std::make_shared<ThrowingFilter>();
    ZRCefAppHelper::Instance()->RegisterFilter(thrower);
    filters_.push_back(thrower);
    // The call has to return normally: an exception escaping to the caller would fail the test at
    // this line.
    Deliver(12, "boom");
    // The mutex is free again: registration from this thread returns.
    Add("after", {12}, true);
    // The throwing filter comes first in the order and accepts all types, so it must go before the
    // next message can be used to check the other one.
    ZRCefAppHelper::Instance()->UnregisterFilter(thrower);
    Deliver(12, "ok");
    EXPECT_EQ(Handled(), (std::vector<std::string>{"after:12"}));
}

}  // namespace
