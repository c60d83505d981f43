// The demo school's classroom services answered to the client's own libraries, as KetuLumaro
// uses them in a lesson: the classroom's request object (server time, problem types, help
// tickets and their status, terminal information) and NodePick's access-node selection. What
// the school received is read back from its state.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ClientRun.h"
#include "NodePick/ATNodeManager.h"
#include "NodePick/NodeListener.h"
#include "PwCommon/FileHelper.h"
#include "ketu/os/settings.h"
#include "liveroom/ZRUserManager.h"
#include "roomservice/PWHelpRequest.h"
#include "roomservice/PWNetworkRequest.h"
#include "roomservice/TerminalInfoCollector.h"
#include "roomservice/ZRPWTimeNow.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "testsupport/Environment.h"
#include "testsupport/TempDir.h"
#include "testsupport/Wait.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kClockOffsetMs = 7200000;  // the school's clock runs two hours ahead
const char kClassroom[] = "1001";

// Text that is not a JSON object gives an empty object, so later lookups yield defaults and the
// expectations fail in the normal way.
QJsonObject ParseObject(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// One school for the program: the request object reads its service base once.
struct School {
    // Declared before school and so destroyed after it: the directory stays until the school
    // object is gone.
    testsupport::TempDir folder;
    testsupport::DemoSchool school;
    std::unique_ptr<testsupport::ScopedEnv> settings;
    // QCoreApplication keeps referring to argc and argv, so they are members declared ahead of app
    // and outlive it.
    int argc = 1;
    char name[16] = "schoolclients";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    std::string token;
    uint32_t uid = 0;
    bool started = false;

    School() {
        if (!school.Start(folder.file("school"), {"--rtc-peer", "none", "--clock-offset-ms",
                                                  std::to_string(kClockOffsetMs)})) {
            return;
        }
        // Has to be in place before a test first touches the request object, which would otherwise
        // keep a service base from other settings.
        settings =
            std::make_unique<testsupport::ScopedEnv>("KETU_SETTINGS_FILE", school.info("settings"));
        app = std::make_unique<QCoreApplication>(argc, argv);
        // Has the school create the student that all tests act as. Its token and uid go to the
        // user manager before any test makes a request.
        const auto student = school.Control("student", R"({"name":"Li Lei"})");
        if (!student) return;
        const QJsonObject answer = ParseObject(*student);
        token = answer.value("token").toString().toStdString();
        uid = static_cast<uint32_t>(answer.value("uid").toInt());
        ZRUserManager::Instance()->SetToken(token);
        ZRUserManager::Instance()->SetUid(uid);
        // Stays false on each early return above and for an answer without a token; SetUp() then
        // fails the test.
        started = !token.empty();
    }

    // Asks the school anew on each call. A failed request gives an empty object, which reads as
    // empty lists and zero counts.
    QJsonObject State() const {
        const auto state = school.Control("state", "{}");
        return state ? ParseObject(*state) : QJsonObject();
    }
};

// Built on the first call and kept until the program ends. All tests share it, so tickets and node
// requests from one test remain visible to the next.
School& TheSchool() {
    static School school;
    return school;
}

class DemoSchoolClients : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a school that is not there.
    void SetUp() override { ASSERT_TRUE(TheSchool().started) << "the demo school did not start"; }
};

// What one signal of the request object carried, once it came.
template <typename Value>
struct Received {
    // The signal handlers set value first and arrived last. Nothing clears the flag on its own, so
    // a second wait on the same object needs arrived set back to false.
    bool arrived = false;
    Value value{};
    bool Wait() const {
        // Runs the event loop while waiting, so that network replies and queued signals can be
        // delivered to this thread.
        return testsupport::WaitWithEvents([this] { return arrived; }, 60s);
    }
};

TEST_F(DemoSchoolClients, ServerTimeIsTheSchoolsClock) {
    Received<int64_t> time;
    // Declared after the values its handlers write to and so destroyed first. That cuts the
    // connections before those locals go; the request object lives on and could signal again.
    QObject receiver;
    QObject::connect(&PWNetworkRequest::Instance(), &PWNetworkRequest::serverTime, &receiver,
                     [&](int64_t t) {
                         time.value = t;
                         time.arrived = true;
                     });
    // Comes after connect() because nothing else in this test asks for the time: creating the
    // clock has to set off the request, and its answer must not be missed.
    ZRPWTimeNow clock;
    ASSERT_TRUE(time.Wait());
    ASSERT_NE(time.value, 0) << "the school's answer did not read as a time";
    // With local time 1,000,000 and school time 8,200,000 the offset is 7,200,000. One minute of
    // slack either way covers the request's travel time and the gap between the two clock
    // readings.
    const int64_t offset = clock.Now() - ZRPW::CTimeHelper::GetCurrentTimeStamp();
    EXPECT_NEAR(static_cast<double>(offset), static_cast<double>(kClockOffsetMs), 60000.0);
}

TEST_F(DemoSchoolClients, HelpTicketWithChosenProblemTypesAndItsProgress) {
    Received<QVariantList> types;
    Received<bool> sent;
    Received<QList<int>> statuses;
    // Destroyed before the three results above it, so no late signal can write to them.
    QObject receiver;
    PWNetworkRequest& requests = PWNetworkRequest::Instance();
    QObject::connect(&requests, &PWNetworkRequest::studentProblemType, &receiver,
                     [&](QVariantList list) {
                         types.value = list;
                         types.arrived = true;
                     });
    QObject::connect(&requests, &PWNetworkRequest::workOrderSendStatus, &receiver, [&](bool ok) {
        sent.value = ok;
        sent.arrived = true;
    });
    QObject::connect(&requests, &PWNetworkRequest::workOrderStatus, &receiver,
                     [&](QList<int> list) {
                         statuses.value = list;
                         statuses.arrived = true;
                     });

    requests.getStudentProblemType();
    ASSERT_TRUE(types.Wait());
    // Two at least, since the first is dropped below and the ticket still needs one.
    ASSERT_GE(types.value.size(), 2);
    // What the help form reads of each type.
    std::vector<std::string> chosen;
    for (const QVariant& type : types.value) {
        const QVariantMap map = type.toMap();
        EXPECT_GT(map.value("id").toInt(), 0);
        EXPECT_FALSE(map.value("cnContent").toString().isEmpty());
        chosen.push_back(std::to_string(map.value("id").toInt()));
    }
    // Types 1, 2 and 3 leave {"2", "3"}. A ticket that carried the whole list or just the first
    // type would then be noticed.
    chosen.erase(chosen.begin());  // the student ticks all but the first

    // Nothing asked yet: an empty status list.
    requests.getWorkOrderStatus(kClassroom);
    ASSERT_TRUE(statuses.Wait());
    EXPECT_TRUE(statuses.value.isEmpty());

    PWHelpRequest ticket;
    ticket.accountType = "1";
    ticket.classroomId = ticket.objectId = kClassroom;
    ticket.comments = "老师的声音断断续续";
    ticket.requesterId = std::to_string(TheSchool().uid);
    ticket.equipmentName = "Windows";
    ticket.problemIds = chosen;
    ticket.questionAccountId = "9001";
    ticket.role = 1;
    ticket.dataSource = 11;
    requests.sendStudentProblem(ticket);
    ASSERT_TRUE(sent.Wait());
    EXPECT_TRUE(sent.value);
    // Exactly one, as this is the only test here that sends a ticket to the shared school. A
    // second sender would break this count and the empty status list above.
    const QJsonArray tickets = TheSchool().State().value("tickets").toArray();
    ASSERT_EQ(tickets.size(), 1);
    const QJsonObject received = tickets[0].toObject().value("ticket").toObject();
    QStringList ids;
    for (const QJsonValue& id : received.value("problemIds").toArray()) ids << id.toString();
    QStringList expected;
    for (const std::string& id : chosen) expected << QString::fromStdString(id);
    // Compares order as well as content: the ids must arrive as strings in the order chosen.
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(received.value("comments").toString(), QString::fromUtf8("老师的声音断断续续"));
    EXPECT_EQ(received.value("dataSource").toInt(), 11);

    // The ticket's progress as the service moves it on.
    for (int status : {0, 1, 4}) {
        SCOPED_TRACE(status);
        // 0 is what a newly sent ticket reports, so the school is told to change it only for 1 and
        // 4.
        if (status != 0) {
            ASSERT_TRUE(TheSchool().school.Control(
                "lesson", "{\"ticketStatus\":" + std::to_string(status) + "}"));
        }
        // The flag is still set from the previous answer; without this, Wait() would return at
        // once with the old list.
        statuses.arrived = false;
        requests.getWorkOrderStatus(kClassroom);
        ASSERT_TRUE(statuses.Wait());
        EXPECT_EQ(statuses.value, QList<int>{status});
    }
}

TEST_F(DemoSchoolClients, TerminalInformationReachesTheGateway) {
    CollectTerminalInfo(kClassroom);
    QJsonArray infos;
    // CollectTerminalInfo() hands nothing back here, so the school's state is polled until the
    // entry shows up. The event loop has to run meanwhile for the request to get out.
    ASSERT_TRUE(testsupport::WaitWithEvents(
        [&] {
            infos = TheSchool().State().value("terminalInfo").toArray();
            return !infos.isEmpty();
        },
        60s));
    const QJsonObject entry = infos[0].toObject();
    EXPECT_EQ(entry.value("classroomId").toString(), kClassroom);
    const QJsonObject info = entry.value("info").toObject();
    // A double holds each uint32_t exactly, while toInt() would fall back to 0 above the int
    // range.
    EXPECT_EQ(info.value("accountId").toDouble(), TheSchool().uid);
    EXPECT_FALSE(info.value("clientType").toString().isEmpty());
    EXPECT_TRUE(info.contains("location"));
}

// Collects what the node manager reports. Callbacks may come on another thread while the test
// polls, so the list and both counters are touched only under mutex_. Recoveries are ignored, as
// the test cares about selections and failures alone.
class Selections : public nodepick::NodeListener {
public:
    struct Selection {
        int nodeType;
        std::string nodeUrl, host;
        int delayMs;
    };
    void onATNodeFailed() override { Count(&nodeFailures_); }
    void onATNodeRecovered() override {}
    void onEpListFailed(int, const std::string&) override { Count(&listFailures_); }
    void onEpListRecovered() override {}
    void onEpSelected(int nodeType, const std::string& nodeUrl, const std::string& host,
                      int delayMs) override {
        std::lock_guard<std::mutex> lock(mutex_);
        selections_.push_back({nodeType, nodeUrl, host, delayMs});
    }
    std::vector<Selection> selections() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, so the caller can go through it without holding the lock.
        return selections_;
    }
    int failures() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return nodeFailures_ + listFailures_;
    }

private:
    // Takes the counter's address, so that the increment itself happens under the lock.
    void Count(int* counter) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++*counter;
    }
    mutable std::mutex mutex_;
    std::vector<Selection> selections_;
    int nodeFailures_ = 0, listFailures_ = 0;
};

TEST_F(DemoSchoolClients, NodePickChoosesALoopbackHostOfTheSchoolsList) {
    // Outside the block, so that it outlives the manager that holds a pointer to it. The manager
    // is gone before the results are checked.
    Selections listener;
    {
        nodepick::ATNodeManager manager;
        manager.setNeedNodeType(0);
        manager.setATUrl(ketu::os::GetSetting("nodepick.service", "") +
                         "/online-classroom/api/v1/signal/node/");
        manager.setRoomId(kClassroom);
        manager.setToken(TheSchool().token);
        manager.registerNodeListener(&listener);
        // Comes last: service address, room, token and listener have to be set before the
        // selection starts.
        manager.getATNode();
        // A failure ends the wait too, so a broken lookup is reported at once and not after 90
        // seconds. Unlike the other waits, this one runs no event loop.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return !listener.selections().empty() || listener.failures() > 0; }, 90s));
        manager.unRegisterNodeListener();
    }
    ASSERT_EQ(listener.failures(), 0);
    const auto selections = listener.selections();
    ASSERT_EQ(selections.size(), 1u);
    EXPECT_EQ(selections[0].nodeType, 2);
    // Checks only the beginning, so the address may go on after "eplist".
    EXPECT_EQ(selections[0].nodeUrl.rfind(
                  TheSchool().school.info("http") + "/online-classroom/api/v1/signal/eplist", 0),
              0u)
        << selections[0].nodeUrl;
    // Which host wins depends on measured delays, so each of the three is accepted.
    EXPECT_TRUE(selections[0].host == "127.0.0.2" || selections[0].host == "127.0.0.3" ||
                selections[0].host == "127.0.0.4")
        << selections[0].host;
    EXPECT_GE(selections[0].delayMs, 0);
    // Shows that the node lookup really went to the school.
    EXPECT_GE(TheSchool().State().value("nodeRequests").toInt(), 1);
}

}  // namespace
