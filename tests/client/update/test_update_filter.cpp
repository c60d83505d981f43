// The update filter on the client's real dispatch: messages 7 to 11 from the library's thread
// become signals carrying the data text; they are consumed, everything else passes on.
#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"
#include "browser/ZRMsgFilter.h"
#include "update/UpdateFilter.h"

namespace {

// Delivers one record as the library does: from a thread of its own, through the handler.
void DeliverFromLibraryThread(int type, const char* data, std::thread::id* on) {
    // The record is built and handed over on the new thread, and the join below keeps the caller's
    // text and the id's target alive until the handler has returned. Because of the join the
    // caller can also read whatever the handler wrote without a lock.
    std::thread library([=] {
        CefKit_Message record{};
        record.type = type;
        record.data = const_cast<char*>(data);
        ZRCefAppHelper::OnCefMessage(&record);
        if (on) *on = std::this_thread::get_id();
    });
    library.join();
}

// Sees what the update filter leaves.
class Behind : public ZRMsgFilter {
public:
    // Accepting every type makes the list below a full record of what got past the filter
    // registered before it.
    bool Accept(int) override { return true; }
    bool HandleMessage(std::shared_ptr<ZRMessageRef> message) override {
        // HandleMessage runs on the delivering thread while the test reads the list on its own.
        std::lock_guard<std::mutex> lock(mutex);
        types.push_back(message->GetType());
        return true;
    }
    std::mutex mutex;
    std::vector<int> types;
};

// One signal as a slot saw it: a short label chosen by the test, the text it carried and the
// thread the slot ran on.
struct Emitted {
    std::string signal;
    QString data;
    std::thread::id thread;
};

TEST(UpdateFilter, AcceptsSevenToEleven) {
    UpdateFilter filter;
    for (int type = 0; type <= 33; ++type) {
        EXPECT_EQ(filter.Accept(type), type >= 7 && type <= 11) << type;
    }
}

TEST(UpdateFilter, EmitsTheDataTextOnTheLibraryThreadAndConsumes) {
    auto filter = std::make_shared<UpdateFilter>();
    auto behind = std::make_shared<Behind>();
    // The order of registration matters: the update filter must come first, or the second one,
    // which takes everything, would leave it nothing.
    ZRCefAppHelper::Instance()->RegisterFilter(filter);
    ZRCefAppHelper::Instance()->RegisterFilter(behind);

    std::vector<Emitted> emitted;
    auto record = [&](const char* name) {
        // The label is captured by value because the slot runs long after this call has returned.
        // The list is captured by reference and must outlive the connections' use.
        return [&emitted, name](const QString& data) {
            emitted.push_back({name, data, std::this_thread::get_id()});
        };
    };
    // A connection to a plain function object without a context object is direct, so the slot runs
    // on the thread that emits. That is what makes the recorded thread id meaningful.
    QObject::connect(filter.get(), &UpdateFilter::signal_newVersionAvailable, record("new"));
    // This signal has no text to pass on, so it needs a slot of its own.
    QObject::connect(filter.get(), &UpdateFilter::signal_verisonLatest, [&] {
        emitted.push_back({"latest", QString(), std::this_thread::get_id()});
    });
    QObject::connect(filter.get(), &UpdateFilter::signal_donwloadProgress, record("progress"));
    QObject::connect(filter.get(), &UpdateFilter::signal_downloadResult, record("result"));
    QObject::connect(filter.get(), &UpdateFilter::signal_wantAppExit, record("exit"));

    struct Case {
        int type;
        const char* data;
        const char* signal;  // nullptr: not the filter's
    } const cases[] = {
        {7, R"({"strategy":"RECOMMEND","version":"2.0.0","notes":"新功能"})", "new"},
        {8, nullptr, "latest"},
        {9, R"({ "total": "10", "now": "5", "speed": "1" })", "progress"},
        {10, R"({"result":"FAILED","msg":"x"})", "result"},
        {11, nullptr, "exit"},
        {6, nullptr, nullptr},
        {12, "query", nullptr},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so that the size check below sees the signals of one message
        // alone.
        emitted.clear();
        std::thread::id library;
        DeliverFromLibraryThread(c.type, c.data, &library);
        SCOPED_TRACE(c.type);
        if (!c.signal) {
            EXPECT_TRUE(emitted.empty());
            continue;
        }
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(emitted[0].signal, c.signal);
        if (emitted[0].signal != "latest") {
            // A null data pointer must arrive as empty text, as in the row for message 11.
            EXPECT_EQ(emitted[0].data, QString::fromUtf8(c.data ? c.data : ""));
        }
        EXPECT_EQ(emitted[0].thread, library);
        EXPECT_NE(emitted[0].thread, std::this_thread::get_id());
    }
    {
        std::lock_guard<std::mutex> lock(behind->mutex);
        // Messages 7 to 11 were delivered as well, so their absence here shows that they were
        // consumed. The two others keep the order of delivery.
        EXPECT_EQ(behind->types, (std::vector<int>{6, 12}));
    }
    // The dispatch is shared by the whole program, and the slots refer to this test's local list,
    // so neither filter may stay registered past the test.
    ZRCefAppHelper::Instance()->UnregisterFilter(filter);
    ZRCefAppHelper::Instance()->UnregisterFilter(behind);
}

}  // namespace
