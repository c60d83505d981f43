// The help form: which choices enable the commit, the ticket it fills, and the ticket reaching
// scripted services on loopback with the problem types those services listed.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <memory>
#include <string>
#include <vector>

#include "RoomWidgetsTest.h"
#include "roomservice/PWHelpRequest.h"
#include "roomservice/PWNetworkRequest.h"
#include "testsupport/Environment.h"
#include "testsupport/LocalHttpServer.h"
#include "testsupport/TempDir.h"
#include "widgets/PWCheckBox.h"
#include "widgets/PWProblemTypeWidget.h"
#include "widgets/PWWorkOrderWidget.h"

namespace {

using roomtest::App;
using roomtest::Screenshot;
using roomtest::WaitFor;
using testsupport::JsonRoute;
using testsupport::LocalHttpServer;

// Both paths start with /school because the service base written to the settings file ends in it.
// They are also compared with the recorded request paths.
const char kProblemsPath[] = "/school/api/v1/fire/problems";
const char kHelpsPath[] = "/school/api/v1/fire/helps";

// The service base is read once per program, when the request object is first used.
struct Services {
    // Members are destroyed in reverse order: the environment variable is restored first, then the
    // server stops, and the folder with the settings file goes last.
    testsupport::TempDir folder;
    std::unique_ptr<LocalHttpServer> server = LocalHttpServer::Start();
    std::unique_ptr<testsupport::ScopedEnv> settings;

    Services() {
        // Without a server there is no base address to write. The fixture's SetUp checks the
        // pointer and reports the failure.
        if (!server) return;
        settings = std::make_unique<testsupport::ScopedEnv>(
            "KETU_SETTINGS_FILE",
            folder.write("ketu.ini", "pwstudent=" + server->baseUrl() + "/school\n"));
        App();
        ZRUserManager::Instance()->SetToken("Bearer help-form");
    }
};

Services& Env() {
    // Built at the first call and shared by all tests of the program, so the settings file and the
    // server's port stay the same throughout.
    static Services services;
    return services;
}

// The same keys as in the service's JSON. The ids 1, 3, 5 and 8 all differ from their row indexes
// 0 to 3, so mixing up the two would show.
QVariantList ProblemTypes() {
    QVariantList list;
    const std::pair<int, const char*> types[] = {
        {1, "听不到声音"}, {3, "看不到画面"}, {5, "课件打不开"}, {8, "其他问题"}};
    for (const auto& type : types)
        list.append(QVariantMap{{QStringLiteral("id"), type.first},
                                {QStringLiteral("cnContent"), QString::fromUtf8(type.second)}});
    return list;
}

class HelpForm : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Env().server) << "the loopback server did not start";
        room = std::make_unique<roomtest::Room>();
        form = std::make_unique<PWWorkOrderWidget>();
        // The id comes back in the ticket as both classroomId and objectId.
        form->SetClassroomId("room-42");
        form->move(40, 40);
        combo = form->findChild<QComboBox*>(QStringLiteral("comboBox"));
        list = form->findChild<QListWidget*>(QStringLiteral("listWidget"));
        commit = form->findChild<QPushButton*>(QStringLiteral("commitButton"));
        remark = form->findChild<QTextEdit*>(QStringLiteral("textEdit"));
        ASSERT_TRUE(combo && list && commit && remark);
    }

    void Show() {
        form->show();
        // A fatal assertion in a helper leaves only the helper, and the calling test carries on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Rows are widgets set on the list items, so the search goes through itemWidget and compares
    // problem ids, not positions. An unknown id records a failure and returns null.
    PWCheckBox* BoxOf(int problemId) const {
        for (int i = 0; i < list->count(); ++i) {
            auto* row = qobject_cast<PWProblemTypeWidget*>(list->itemWidget(list->item(i)));
            if (row && row->GetProblemId() == problemId) return row->findChild<PWCheckBox*>();
        }
        ADD_FAILURE() << "no problem " << problemId;
        return nullptr;
    }

    void Tick(int problemId) {
        PWCheckBox* box = BoxOf(problemId);
        ASSERT_NE(box, nullptr);
        // Clicks near the left edge at mid-height with a real press and release, so the box
        // toggles through its own mouse handling.
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, box->height() / 2));
    }

    // The ids come in the order they were ticked, not in list order.
    std::vector<std::string> Ids() const { return form->GetHelpRequest().problemIds; }

    // Declared before the form so that the form is destroyed while the room still exists.
    std::unique_ptr<roomtest::Room> room;
    std::unique_ptr<PWWorkOrderWidget> form;
    QComboBox* combo = nullptr;
    QListWidget* list = nullptr;
    QPushButton* commit = nullptr;
    QTextEdit* remark = nullptr;
};

TEST_F(HelpForm, ListsTheRoomTeacherFirstWithNobodyChosen) {
    Show();
    const char* names[] = {"Ms Tan", "Amy", "Bo", "Cleo Wonderfully-Long-Name"};
    // Role and account id, which each entry stores as two strings. The teacher has role 1 and
    // leads the list although 100 is the highest id.
    const std::pair<int, uint32_t> people[] = {{1, 100}, {2, 7}, {2, 5}, {2, 9}};
    ASSERT_EQ(combo->count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(combo->itemText(i).toStdString(), names[i]);
        EXPECT_EQ(
            combo->itemData(i).toStringList(),
            (QStringList{QString::number(people[i].first), QString::number(people[i].second)}));
    }
    // A filled combo box would normally select its first entry; here the student has to choose.
    EXPECT_EQ(combo->currentIndex(), -1);
    EXPECT_FALSE(commit->isEnabled());
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    Screenshot(popup, QStringLiteral("help_form_people"));
    combo->hidePopup();
}

TEST_F(HelpForm, CommitNeedsATickedProblemAndAChosenPerson) {
    Show();
    form->addProblemType(ProblemTypes());
    ASSERT_EQ(list->count(), 4);
    enum Kind { kTick, kChoose };
    struct Step {
        Kind kind;
        int value;  // problem id, or combo index
        bool enabled;
        std::vector<std::string> ids;
    };
    // Each step builds on the state left by the one before. Ticking 5 and 3 is not enough until a
    // person is chosen. Ticking either again clears it, and with none left the commit goes off
    // although the person stays chosen, so ticking 8 alone turns it back on.
    const Step steps[] = {
        {kTick, 5, false, {"5"}},       {kTick, 3, false, {"5", "3"}},
        {kChoose, 2, true, {"5", "3"}}, {kTick, 5, true, {"3"}},
        {kTick, 3, false, {}},          {kTick, 8, true, {"8"}},
        {kTick, 1, true, {"8", "1"}},   {kChoose, 0, true, {"8", "1"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.kind == kTick ? "tick " : "choose ") + std::to_string(s.value));
        if (s.kind == kTick)
            Tick(s.value);
        else
            combo->setCurrentIndex(s.value);
        EXPECT_EQ(commit->isEnabled(), s.enabled);
        EXPECT_EQ(Ids(), s.ids);
    }
    // The last step chose index 0, the teacher, so the request carries account 100 and role 1.
    EXPECT_EQ(form->GetHelpRequest().questionAccountId, "100");
    EXPECT_EQ(form->GetHelpRequest().role, 1);
}

TEST_F(HelpForm, AReleaseAnywhereOnTheBoxTogglesIt) {
    Show();
    form->addProblemType(ProblemTypes());
    PWCheckBox* box = BoxOf(3);
    ASSERT_NE(box, nullptr);
    // Pressed on the box, released beyond its right edge: still a toggle.
    const QPoint outside(box->width() + 40, box->height() / 2);
    // Built by hand and sent straight to the box, with no press before it, so the position can lie
    // 40 pixels beyond the right edge.
    QMouseEvent release(QEvent::MouseButtonRelease, outside, box->mapToGlobal(outside),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(box, &release);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(Ids(), std::vector<std::string>{"3"});
    QApplication::sendEvent(box, &release);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(Ids().empty());
}

TEST_F(HelpForm, TicketReachesTheServiceAndTheNextShowingStartsAfresh) {
    LocalHttpServer& server = *Env().server;
    // The server is shared by the whole program, so requests left by earlier tests would otherwise
    // be counted below.
    server.ClearRequests();
    ASSERT_TRUE(server.SetRoute(
        kProblemsPath,
        JsonRoute(R"([{"id":1,"cnContent":"听不到声音"},{"id":3,"cnContent":"看不到画面"},)"
                  R"({"id":5,"cnContent":"课件打不开"}])")));
    ASSERT_TRUE(server.SetRoute(kHelpsPath, JsonRoute(R"({"code":0,"data":true})")));
    std::vector<bool> statuses;
    // The signal belongs to a singleton that outlives this test. With receiver as context, the
    // connection ends when receiver is destroyed, which happens before statuses goes.
    QObject receiver;
    QObject::connect(&PWNetworkRequest::Instance(), &PWNetworkRequest::workOrderSendStatus,
                     &receiver, [&](bool sent) { statuses.push_back(sent); });
    QSignalSpy progress(form.get(), &PWWorkOrderWidget::showQueryWorkOrderButton);

    // As the page does on the help button: ask for the types, show the form.
    PWNetworkRequest::Instance().getStudentProblemType();
    Show();
    // The rows are built from the service's reply, so there is nothing to tick until it arrives.
    ASSERT_TRUE(WaitFor([&] { return list->count() == 3; }));
    // Ticked as 3 then 1, the reverse of the listed order, which the ticket's problemIds must
    // keep.
    Tick(3);
    Tick(1);
    combo->setCurrentIndex(0);
    remark->setPlainText(QString::fromUtf8("老师的麦克风没有声音"));
    ASSERT_TRUE(commit->isEnabled());
    Screenshot(form.get(), QStringLiteral("help_form"));

    QTest::mouseClick(commit, Qt::LeftButton);
    // The progress signal and the hiding are checked straight after the click, before any waiting
    // for the service's answer.
    EXPECT_EQ(progress.count(), 1);
    EXPECT_FALSE(form->isVisible());
    ASSERT_TRUE(WaitFor([&] { return !statuses.empty(); }));
    EXPECT_EQ(statuses, std::vector<bool>{true});

    std::vector<testsupport::RecordedRequest> tickets;
    // The server also recorded the request for the problem types, so only posts to the helps path
    // are picked out.
    for (const auto& request : server.Requests()) {
        if (request.path == kHelpsPath) tickets.push_back(request);
    }
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].method, "POST");
    const QJsonObject body =
        QJsonDocument::fromJson(QByteArray::fromStdString(tickets[0].body)).object();
    EXPECT_EQ(body.value("accountType").toString(), QStringLiteral("1"));
    EXPECT_EQ(body.value("classroomId").toString(), QStringLiteral("room-42"));
    EXPECT_EQ(body.value("objectId").toString(), QStringLiteral("room-42"));
    EXPECT_EQ(body.value("comments").toString(), QString::fromUtf8("老师的麦克风没有声音"));
    EXPECT_EQ(body.value("requesterId").toString(), QStringLiteral("7"));
    EXPECT_EQ(body.value("equipmentName").toString(), QStringLiteral("Windows"));
    EXPECT_EQ(body.value("problemIds").toArray(), (QJsonArray{"3", "1"}));
    EXPECT_EQ(body.value("questionAccountId").toString(), QStringLiteral("100"));
    // The default of -1 tells a missing or non-numeric field from a real 0, which type and
    // courseType below are expected to be.
    EXPECT_EQ(body.value("role").toInt(-1), 1);
    EXPECT_EQ(body.value("type").toInt(-1), 0);
    EXPECT_EQ(body.value("courseType").toInt(-1), 0);
    EXPECT_EQ(body.value("dataSource").toInt(-1), 11);

    // The next ticket: nothing ticked, no remark, nobody chosen, commit off.
    PWNetworkRequest::Instance().getStudentProblemType();
    Show();
    EXPECT_EQ(combo->currentIndex(), -1);
    // Still four people: showing the form again refills the list instead of adding to it.
    EXPECT_EQ(combo->count(), 4);
    EXPECT_TRUE(remark->toPlainText().isEmpty());
    EXPECT_FALSE(commit->isEnabled());
    const PWHelpRequest& request = form->GetHelpRequest();
    EXPECT_TRUE(request.problemIds.empty());
    EXPECT_TRUE(request.comments.empty());
    ASSERT_TRUE(WaitFor([&] { return list->count() == 3; }));
    for (int id : {1, 3, 5}) EXPECT_FALSE(BoxOf(id)->isChecked()) << id;
    Screenshot(form.get(), QStringLiteral("help_form_again"));
}

}  // namespace
