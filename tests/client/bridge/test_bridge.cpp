// The page bridge's own logic, without a browser: query splitting, the event table, the listen
// id, retained queries and their cancellation, the action signal. Replies reaching a real page
// are covered by the end-to-end test.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSBridgeBaseEvent.h"
#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"

namespace {

// A page event that records what the bridge hands it.
class ProbeEvent : public ZRJSBridgeBaseEvent {
public:
    ProbeEvent(QString name, bool retain = false, bool fail = false)
        : m_name(std::move(name)), m_retain(retain), m_fail(fail) {}
    QString GetName() const override { return m_name; }
    bool IsRetain() const override { return m_retain; }
    QString Handle(const QString& queryId, const QString& request, const QString& data) override {
        // Recorded before the possible throw, so a failing event still shows how often it was
        // called.
        calls.push_back({queryId, request, data});
        // jsoncpp raises this type when a value is used as the wrong kind, so the probe fails the
        // way an event reading unexpected page JSON would.
        if (m_fail) throw Json::LogicError("wrong kind");
        return "reply";
    }
    struct Call {
        QString queryId, request, data;
    };
    std::vector<Call> calls;

private:
    QString m_name;
    bool m_retain;
    bool m_fail;
};

// For types 12 and 13 the name carries the query id; for type 12 the data carries the request
// text.
std::shared_ptr<ZRMessageRef> Message(int type, const std::string& name, const std::string& data,
                                      int number1 = 0) {
    return ZRMessageRef::Create(type, name, data, number1, 0);
}

// Delivers the calls posted to objects of this thread without entering an event loop, so a test
// can check the state both before and after the queued work runs.
void RunQueued() {
    QCoreApplication::sendPostedEvents();
}

class BridgeTest : public ::testing::Test {
protected:
    // QCoreApplication keeps references to argc and argv for its whole life, so they are static.
    // An application that already exists is reused, because Qt allows one per process.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "test_client_bridge";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc, argv);
    }

    // gtest builds a new fixture for each test, so registered events, the listen id and retained
    // queries do not carry over.
    std::shared_ptr<CefJSBridge> bridge_ = std::make_shared<CefJSBridge>();
    static QCoreApplication* app_;
};
QCoreApplication* BridgeTest::app_ = nullptr;

TEST(BridgeSplitTest, OnlyTheFirstColonFromIndexOneSplits) {
    struct Case {
        const char* request;
        const char* name;
        const char* data;
    };
    // In the second case the first colon is at index 0, so nothing is split off, although another
    // colon follows at index 5: the search does not move on past a leading one. "x::y" splits at
    // index 1 and keeps the second colon in the data.
    const std::vector<Case> cases = {
        {"getAppEnv", "getAppEnv", ""},
        {":{\"a\":1}", ":{\"a\":1}", ""},
        {"camera:[{\"uid\":1}]", "camera", "[{\"uid\":1}]"},
        {"mixAudio:{\"src\":\"http://x/a.mp3\",\"t\":\"1:2\"}", "mixAudio",
         "{\"src\":\"http://x/a.mp3\",\"t\":\"1:2\"}"},
        {"a:", "a", ""},
        {"x::y", "x", ":y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        QString name, data;
        CefJSBridge::SplitRequest(QString::fromUtf8(c.request), &name, &data);
        EXPECT_EQ(name, QString::fromUtf8(c.name));
        EXPECT_EQ(data, QString::fromUtf8(c.data));
    }
}

TEST_F(BridgeTest, QueryReachesTheEventRegisteredUnderItsName) {
    auto camera = std::make_shared<ProbeEvent>("camera");
    auto duplicate = std::make_shared<ProbeEvent>("camera");
    auto plain = std::make_shared<ProbeEvent>("getAppEnv");
    bridge_->RegisterEvent(camera);
    bridge_->RegisterEvent(duplicate);  // ignored: the first registration stays
    bridge_->RegisterEvent(plain);
    // A null event must leave the table usable for the queries that follow.
    bridge_->RegisterEvent(nullptr);

    bridge_->OnQuery("1_1_1", "camera:[{\"uid\":1,\"t\":\"a:b\"}]");
    bridge_->OnQuery("1_1_2", "getAppEnv");
    bridge_->OnQuery("1_1_3", "unknown:{}");
    ASSERT_EQ(camera->calls.size(), 1u);
    EXPECT_EQ(camera->calls[0].queryId, QString("1_1_1"));
    EXPECT_EQ(camera->calls[0].request, QString("[{\"uid\":1,\"t\":\"a:b\"}]"));
    // The text after the first colon is handed over twice, as request and as data; the later
    // colons in the JSON stay in it.
    EXPECT_EQ(camera->calls[0].data, camera->calls[0].request);
    EXPECT_TRUE(duplicate->calls.empty());
    ASSERT_EQ(plain->calls.size(), 1u);
    // Qt compares a null and an empty QString as equal, so either passes here.
    EXPECT_EQ(plain->calls[0].request, QString());

    bridge_->UnregisterEvent(duplicate);  // same name: the entry goes
    bridge_->OnQuery("1_1_4", "camera:[]");
    // Still the one call from before: the entry was found by name, although the object passed in
    // was never the one stored.
    EXPECT_EQ(camera->calls.size(), 1u);
}

// The listen id is the first two underscore-separated parts of the query id: "3_17_42" gives
// "3_17". An id without an underscore changes nothing, whether a listen id was set before or not.
// Until there is one, the target is the browser id alone.
TEST_F(BridgeTest, ListenReadySetsTheTargetToBrowserAndFrame) {
    bridge_->SetBrowserId(3);
    EXPECT_EQ(bridge_->GetTarget(), "3");
    bridge_->OnQuery("noparts", "LISTEN_READY");
    EXPECT_EQ(bridge_->GetListenId(), "");
    bridge_->OnQuery("3_17_42", "LISTEN_READY");
    EXPECT_EQ(bridge_->GetListenId(), "3_17");
    EXPECT_EQ(bridge_->GetTarget(), "3_17");
    bridge_->OnQuery("still", "LISTEN_READY");
    EXPECT_EQ(bridge_->GetListenId(), "3_17");
    // Splits into "3", "" and "9", so the joined id ends in an underscore. The data after the
    // colon does not stop the request from counting as LISTEN_READY.
    bridge_->OnQuery("3__9", "LISTEN_READY:{}");  // empty parts are kept
    EXPECT_EQ(bridge_->GetListenId(), "3_");
}

TEST_F(BridgeTest, QueryMessagesAreQueuedToTheBridgeThread) {
    auto event = std::make_shared<ProbeEvent>("showHelp");
    bridge_->RegisterEvent(event);
    EXPECT_TRUE(bridge_->Accept(12));
    // True means only that the bridge took the message; the event itself runs when this thread
    // next processes its posted calls.
    EXPECT_TRUE(bridge_->HandleMessage(Message(12, "1_1_5", "showHelp")));
    EXPECT_TRUE(bridge_->HandleMessage(Message(12, "1_1_6", "")));  // consumed, never handled
    EXPECT_TRUE(event->calls.empty()) << "handled on the library thread";
    RunQueued();
    ASSERT_EQ(event->calls.size(), 1u);
    EXPECT_EQ(event->calls[0].queryId, QString("1_1_5"));
}

TEST_F(BridgeTest, RetainedQueryIsHeldUntilAnsweredOnce) {
    auto toast = std::make_shared<ProbeEvent>("clientToast", true);
    bridge_->RegisterEvent(toast);
    // The probe returns "reply" here too, yet the query stays open, because IsRetain() is true.
    bridge_->OnQuery("1_1_7", "clientToast:{}");
    EXPECT_TRUE(bridge_->IsQueryRetained("1_1_7"));

    bridge_->PostRetainedReply("1_1_7", "ok");
    EXPECT_TRUE(bridge_->IsQueryRetained("1_1_7")) << "answered before the queued call ran";
    RunQueued();
    EXPECT_FALSE(bridge_->IsQueryRetained("1_1_7"));
    bridge_->PostRetainedReply("1_1_7", "again");  // no longer retained: ignored
    RunQueued();
    EXPECT_FALSE(bridge_->IsQueryRetained("1_1_7"));
}

TEST_F(BridgeTest, CancelledRetainedQueryIsForgotten) {
    auto toast = std::make_shared<ProbeEvent>("clientToast", true);
    bridge_->RegisterEvent(toast);
    bridge_->OnQuery("1_1_8", "clientToast:{}");
    ASSERT_TRUE(bridge_->IsQueryRetained("1_1_8"));
    // The cancellation is queued like a query, so the id must still be held right after this call.
    EXPECT_TRUE(bridge_->HandleMessage(Message(13, "1_1_8", "")));
    EXPECT_FALSE(bridge_->IsQueryRetained("1_1_8")) << "removed on the library thread";
    RunQueued();
    EXPECT_FALSE(bridge_->IsQueryRetained("1_1_8"));
}

TEST_F(BridgeTest, CancelArrivingBeforeTheQueuedQueryStillForgetsIt) {
    auto toast = std::make_shared<ProbeEvent>("clientToast", true);
    bridge_->RegisterEvent(toast);
    // Both messages arrive before the GUI thread runs the query.
    bridge_->HandleMessage(Message(12, "1_1_9", "clientToast:{}"));
    bridge_->HandleMessage(Message(13, "1_1_9", ""));
    // Posted calls run in the order they were queued: the query retains the id, then the
    // cancellation removes it. A cancellation handled on arrival would find nothing to remove, and
    // the query would then stay retained.
    RunQueued();
    ASSERT_EQ(toast->calls.size(), 1u);
    EXPECT_FALSE(bridge_->IsQueryRetained("1_1_9"));
}

TEST_F(BridgeTest, FailingEventDoesNotEscapeTheBridge) {
    auto broken = std::make_shared<ProbeEvent>("camera", false, true);
    // The flags are retain and fail: without the failure this query would be held open, so the
    // last check shows that the throw prevents it.
    auto brokenRetained = std::make_shared<ProbeEvent>("clientToast", true, true);
    bridge_->RegisterEvent(broken);
    bridge_->RegisterEvent(brokenRetained);
    EXPECT_NO_THROW(bridge_->OnQuery("1_1_10", "camera:[1]"));
    EXPECT_NO_THROW(bridge_->OnQuery("1_1_11", "clientToast:[1]"));
    EXPECT_EQ(broken->calls.size(), 1u);
    EXPECT_FALSE(bridge_->IsQueryRetained("1_1_11")) << "a failed query is answered at once";
}

TEST_F(BridgeTest, ActionMessagesBecomeKetuAction) {
    QSignalSpy spy(bridge_.get(), &CefJSBridge::KetuAction);
    // Accept() returns false for 27 and 28 but emits KetuAction itself; these two calls give the
    // first two of the four signals counted below. The types in the loop are turned down without a
    // signal.
    EXPECT_FALSE(bridge_->Accept(27));
    EXPECT_FALSE(bridge_->Accept(28));
    EXPECT_TRUE(bridge_->Accept(29));
    EXPECT_TRUE(bridge_->Accept(32));
    for (int type : {14, 15, 21, 30, 31, 7}) EXPECT_FALSE(bridge_->Accept(type)) << type;
    EXPECT_TRUE(bridge_->HandleMessage(Message(29, "", "http://127.0.0.1/x")));
    // Type 32 has no text of its own, so its number is passed on as text: -1 arrives as "-1".
    EXPECT_TRUE(bridge_->HandleMessage(Message(32, "", "", -1)));
    EXPECT_FALSE(bridge_->HandleMessage(Message(21, "u", "[]")));
    // Null counts as consumed and emits nothing, which the count of four confirms.
    EXPECT_TRUE(bridge_->HandleMessage(nullptr));

    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy[0][0].toInt(), 27);
    EXPECT_EQ(spy[0][1].toString(), QString());
    EXPECT_EQ(spy[1][0].toInt(), 28);
    EXPECT_EQ(spy[2][0].toInt(), 29);
    EXPECT_EQ(spy[2][1].toString(), QString("http://127.0.0.1/x"));
    EXPECT_EQ(spy[3][0].toInt(), 32);
    EXPECT_EQ(spy[3][1].toString(), QString("-1"));
}

// Filters are asked in the order they were registered. Type 27 is refused by each bridge after it
// has emitted its signal, so it travels on to the next one; type 29 is accepted by the first
// bridge and stops there.
TEST_F(BridgeTest, ScreenshotReachesEveryBridgeOpenUrlOnlyTheFirst) {
    auto second = std::make_shared<CefJSBridge>();
    ZRCefAppHelper::Instance()->RegisterFilter(bridge_);
    ZRCefAppHelper::Instance()->RegisterFilter(second);
    QSignalSpy first(bridge_.get(), &CefJSBridge::KetuAction);
    QSignalSpy other(second.get(), &CefJSBridge::KetuAction);

    // Value-initialised, so the fields this test does not set hold zeros and not leftover memory.
    CefKit_Message record{};
    record.type = 27;
    ZRCefAppHelper::OnCefMessage(&record);
    char url[] = "http://127.0.0.1/help";
    record.type = 29;
    record.data = url;
    ZRCefAppHelper::OnCefMessage(&record);

    // The helper is shared by the whole process. Unregistering comes before the assertions because
    // a failed ASSERT leaves the test at once and would keep both bridges registered for later
    // tests.
    ZRCefAppHelper::Instance()->UnregisterFilter(bridge_);
    ZRCefAppHelper::Instance()->UnregisterFilter(second);
    ASSERT_EQ(first.count(), 2);
    EXPECT_EQ(first[0][0].toInt(), 27);
    EXPECT_EQ(first[1][0].toInt(), 29);
    EXPECT_EQ(first[1][1].toString(), QString(url));
    ASSERT_EQ(other.count(), 1);
    EXPECT_EQ(other[0][0].toInt(), 27);
}

}  // namespace
