// A whole lesson with real processes: KetuLumaro on an X server of its own, its Chromium, the
// media engine, and the demo school with its classroom page and its demo participants
// (ketu-rtc-peer as teacher and classmates). The school's pages sign in and enter by
// themselves; each lesson step is sent to the classroom page through the school, and every
// check waits on what the page reported back, what the school received, a participant's
// engine event or a line of the client's log.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ClientRun.h"
#include "ketu/os/message_window.h"
#include "testsupport/Wait.h"

using testsupport::ClientRun;
using testsupport::kClientStep;

namespace {

constexpr int64_t kClockOffsetMs = 3600000;  // the school's clock runs an hour ahead
constexpr int kTeacherUid = 9001;
constexpr int kOwnUid = 80001;  // the first student who signs in
const char kClassroom[] = "1001";
// The teacher's test camera shows a plain red picture, told apart at once in the seats.
const char kTeacherPattern[] = "red";
// The tips' left button, a light grey nothing else on the classroom's screen has.
const char kTipsLeftButton[] = "ced4dc";
// The teacher's red test picture, as the engine draws it.
const char kTeacherRed[] = "fd0000";
// The title bar's help-progress button; the toast of a warning.
const char kHelpProgressButton[] = "aaaa00";
const char kWarningToast[] = "f5a03a";
// The background of the teacher's camera-closed picture.
const char kTeacherCameraClosed[] = "2d2d3c";
// The award animation's rays: its glow over nothing (no compositing manager draws the
// translucent window over the video, so the transparent parts are black).
const char kAwardRays[] = "786800";
// The eye-protection tint over the screen (over nothing, for the same reason).
const char kEyeTint[] = "2c2b00";

struct Box {
    int x, y, width, height;
};

bool Any(const QJsonValue&) {
    return true;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Compact(const QJsonValue& value) {
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact).toStdString();
    return value.toVariant().toString().toStdString();
}

class Lesson : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(run_.UseDisplay());
        ASSERT_TRUE(run_.StartSchool({"--demo", "--rtc-peer", RTC_PEER_PROGRAM, "--clock-offset-ms",
                                      std::to_string(kClockOffsetMs), "--teacher-pattern",
                                      kTeacherPattern}));
        run_.SetSetting("update.note_url", "");  // no update prompt in the lesson
        ASSERT_TRUE(run_.StartClient());
    }

    QJsonObject State() {
        const auto state = run_.school().Control("state", "{}");
        return state ? QJsonDocument::fromJson(QByteArray::fromStdString(*state)).object()
                     : QJsonObject();
    }

    // Waits until the school's state satisfies match; the state then, or nothing.
    std::optional<QJsonObject> WaitForState(const std::function<bool(const QJsonObject&)>& match,
                                            std::chrono::milliseconds timeout = kClientStep) {
        std::optional<QJsonObject> found;
        testsupport::WaitUntil(
            [&] {
                const QJsonObject state = State();
                if (!match(state)) return false;
                found = state;
                return true;
            },
            timeout, std::chrono::milliseconds(100));
        return found;
    }

    // Waits for a report of the classroom page (kind: "ready", "step", "reply", "received")
    // after the ones already seen; its "data", or nothing.
    std::optional<QJsonValue> WaitForPage(
        const std::string& kind, const std::string& name,
        const std::function<bool(const QJsonValue&)>& match =
            [](const QJsonValue&) { return true; },
        std::chrono::milliseconds timeout = kClientStep) {
        std::optional<QJsonValue> found;
        WaitForState(
            [&](const QJsonObject& state) {
                const QJsonArray page = state.value("page").toArray();
                for (int i = pageFrom_; i < page.size(); ++i) {
                    const QJsonObject report = page[i].toObject();
                    if (report.value("kind").toString().toStdString() == kind &&
                        report.value("name").toString().toStdString() == name &&
                        match(report.value("data"))) {
                        found = report.value("data");
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }

    // Sends a step to the classroom page: one of the page's own steps, or a page query.
    void Step(const std::string& stepJson) {
        ASSERT_TRUE(run_.school().Control("lesson",
                                          "{\"classroomId\":\"1001\",\"step\":" + stepJson + "}"));
    }
    void Query(const std::string& name, const std::string& dataJson) {
        Step("{\"do\":\"query\",\"name\":\"" + name + "\",\"data\":" + dataJson + "}");
    }

    // The seat rectangle the client logged for a user's tile.
    std::optional<Box> SeatOf(int uid) {
        const auto line = run_.WaitForLog({"FrameWidgetRect:", " " + std::to_string(uid)});
        if (!line || line->find("QRect(") == std::string::npos) return std::nullopt;
        Box box{};
        if (std::sscanf(line->c_str() + line->find("QRect("), "QRect(%d,%d %dx%d)", &box.x, &box.y,
                        &box.width, &box.height) != 4)
            return std::nullopt;
        return box;
    }
    static bool Inside(const Box& inner, const Box& outer) {
        return inner.x >= outer.x && inner.y >= outer.y &&
               inner.x + inner.width <= outer.x + outer.width &&
               inner.y + inner.height <= outer.y + outer.height;
    }

    // Where a colour is widest on the screen once it shows, or nothing.
    std::optional<Box> WaitToSee(const char* colour) {
        return Located({"wait", colour, "--timeout", "90"});
    }
    std::optional<Box> Located(const std::vector<std::string>& args) {
        std::string output;
        if (run_.display()->Screen(args, &output) != 0) return std::nullopt;
        Box box{};
        if (std::sscanf(output.c_str(), "%d %d %d %d", &box.x, &box.y, &box.width, &box.height) !=
            4)
            return std::nullopt;
        return box;
    }

    // The events a participant's engine printed so far.
    std::vector<std::string> ParticipantEvents(int uid) {
        std::vector<std::string> events;
        for (const QJsonValue& p : State().value("participants").toArray()) {
            if (p.toObject().value("uid").toInt() != uid) continue;
            for (const QJsonValue& e : p.toObject().value("events").toArray())
                events.push_back(e.toString().toStdString());
        }
        return events;
    }
    bool ParticipantSaw(int uid, const std::string& event) {
        return testsupport::WaitUntil(
            [&] {
                for (const auto& e : ParticipantEvents(uid))
                    if (e == event || e.rfind(event + " ", 0) == 0) return true;
                return false;
            },
            kClientStep, std::chrono::milliseconds(100));
    }

    // Into the classroom: sign-in and entry by the school's pages, then the page's entry step.
    void EnterTheRoom(int ownUid = kOwnUid) {
        ASSERT_TRUE(run_.WaitForLog({"native room open"})) << run_.Log();
        const auto ready = WaitForPage("ready", "classroom", [](const QJsonValue& d) {
            return d.toObject().value("inClient").toBool();
        });
        ASSERT_TRUE(ready) << run_.Log();
        ASSERT_EQ(ready->toObject().value("userid").toInt(), ownUid);
        // getAppEnv, enterRoom, enterNativeRoom with the room description
        ASSERT_NO_FATAL_FAILURE(Step(R"({"do":"enter"})"));
        ASSERT_TRUE(WaitForPage("reply", "enterNativeRoom")) << run_.Log();
    }

    // The end of the lesson: the classroom closes, back on the home page; a close there ends
    // the program, and LogPorter with it.
    void LeaveAndClose() {
        ASSERT_NO_FATAL_FAILURE(Step(R"({"do":"exit"})"));
        EXPECT_TRUE(run_.WaitForLog({"native room closed"})) << run_.Log();
        EXPECT_TRUE(WaitForState([](const QJsonObject& state) {
            return state.value("participants").toArray().isEmpty();
        })) << "the participants stayed after the lesson";
        ASSERT_TRUE(run_.WaitForLog({" load end url "})) << run_.Log();
        ASSERT_EQ(run_.display()->Screen({"close", "KetuLumaro"}), 0);
        EXPECT_EQ(run_.WaitForExit(), 0) << run_.Log();
        EXPECT_TRUE(testsupport::WaitUntil([] { return !ketu::os::FindWindow("LogPorter"); }))
            << "LogPorter stayed after the program";
        // Nothing of the program is left running (its browser's processes, LogPorter).
        EXPECT_TRUE(testsupport::WaitUntil([&] { return run_.LeftRunning().empty(); })) << [&] {
            std::string left;
            for (const pid_t pid : run_.LeftRunning())
                left += "\n" + testsupport::CommandLineOf(pid);
            return "left running:" + left;
        }();
    }

    // Whether "eyeHelp.ini" beside the program lists the classroom for eye protection.
    bool EyeProtectionKept() const {
        const QSettings kept(QString::fromStdString(run_.programFolder() + "/eyeHelp.ini"),
                             QSettings::IniFormat);
        return kept.value("EyeHelpClassRoomId").toStringList().contains(kClassroom);
    }
    // The tint over the whole screen, or not at all.
    bool EyeTintCoversTheScreen() {
        const auto tint = Located({"wait", kEyeTint, "--tolerance", "3", "--timeout", "90"});
        return tint && tint->width >= 1000 && tint->height >= 600;
    }
    void ClickAt(int x, int y) {
        ASSERT_EQ(run_.display()->Screen({"click-at", std::to_string(x), std::to_string(y)}), 0);
    }

    ClientRun run_;
    int pageFrom_ = 0;  // the page reports of an earlier run of the program are not looked at
};

TEST_F(Lesson, WholeLesson) {
    ASSERT_NO_FATAL_FAILURE(EnterTheRoom());
    const auto version = WaitForPage("reply", "getAppEnv");
    ASSERT_TRUE(version);
    EXPECT_EQ(QJsonDocument::fromJson(version->toString().toUtf8()).object().value("vn"), "1.12.0")
        << Compact(*version);
    EXPECT_TRUE(WaitForPage("received", "enterRoomSuccess", [](const QJsonValue& d) {
        return d.toObject().contains("board_top") && d.toObject().contains("board_left");
    })) << run_.Log();

    // Node selection: the fastest of the school's loopback hosts reaches the page.
    const auto node = WaitForPage("received", "nativeDispatcherResult");
    ASSERT_TRUE(node) << run_.Log();
    const QJsonObject result = node->toObject();
    EXPECT_EQ(result.value("success").toInt(), 1) << Compact(result);
    EXPECT_EQ(result.value("ip").toString().left(8), "127.0.0.") << Compact(result);
    EXPECT_EQ(result.value("nodeType").toInt(), 2) << Compact(result);
    EXPECT_TRUE(result.value("epListUrl")
                    .toString()
                    .startsWith(QString::fromStdString(run_.school().info("http") +
                                                       "/online-classroom/api/v1/signal/")))
        << Compact(result);

    // The page asks for the selection again: a new selection, whose result reaches the page
    // (without it no further result comes: the node service's answer stays the same).
    const auto results = [](const QJsonObject& state) {
        int count = 0;
        for (const QJsonValue& r : state.value("page").toArray())
            count += r.toObject().value("kind") == "received" &&
                     r.toObject().value("name") == "nativeDispatcherResult";
        return count;
    };
    const int before = results(State());
    ASSERT_NO_FATAL_FAILURE(Query("restartChooseEpPoint", "null"));
    EXPECT_TRUE(WaitForState([&](const QJsonObject& state) { return results(state) > before; }))
        << run_.Log();

    // Teacher and classmates: the client joined their channel (the room id) with its uid and
    // sends its picture; the seats with the names, as a picture.
    EXPECT_TRUE(ParticipantSaw(kTeacherUid, "user-joined uid=" + std::to_string(kOwnUid)))
        << run_.Log();
    EXPECT_TRUE(ParticipantSaw(kTeacherUid, "first-frame uid=" + std::to_string(kOwnUid)))
        << run_.Log();
    for (int classmate : {9101, 9102})
        EXPECT_TRUE(ParticipantSaw(classmate, "user-joined uid=" + std::to_string(kOwnUid)));
    // The seats as the client logged them: the teacher's corner, then the own seat.
    const auto teacher = SeatOf(kTeacherUid);
    ASSERT_TRUE(teacher) << run_.Log();
    const auto own = SeatOf(kOwnUid);
    ASSERT_TRUE(own) << run_.Log();
    // The teacher's red picture fills the teacher's tile on the screen.
    const auto red = Located({"wait", kTeacherRed, "--tolerance", "8", "--timeout", "90"});
    run_.Screenshot("lesson_seats");
    ASSERT_TRUE(red) << "the teacher's video is not on the screen";
    EXPECT_TRUE(Inside(*red, *teacher)) << "red at " << red->x << "," << red->y;
    EXPECT_GT(red->width, teacher->width / 2);
    EXPECT_GT(red->height, teacher->height / 2);

    // A classmate comes late: the page adds the student and the client gives it a seat.
    ASSERT_NO_FATAL_FAILURE(Step(R"({"do":"addStudent"})"));
    ASSERT_TRUE(WaitForPage("reply", "addStudent")) << run_.Log();
    EXPECT_TRUE(run_.WaitForLog({"FrameWidgetRect:", " 9103"})) << run_.Log();

    // Cards: the stars of the class, then an award, which plays its animation on the own tile.
    ASSERT_NO_FATAL_FAILURE(Query(
        "initCard",
        R"([{"uid":80001,"totalPoint":3,"cardId":1,"cardList":[{"id":1,"score":1,"count":3}]}])"));
    ASSERT_TRUE(WaitForPage("reply", "initCard")) << run_.Log();
    ASSERT_NO_FATAL_FAILURE(
        Query("sendCard", R"({"data":[{"uid":80001,"totalPoint":4,"cardId":2,"cardList":)"
                          R"([{"id":1,"score":1,"count":3},{"id":2,"score":1,"count":1}]}]})"));
    // The animation's rays over the own tile, on the screen while it plays.
    const auto rays = WaitToSee(kAwardRays);
    run_.Screenshot("lesson_card");
    ASSERT_TRUE(rays) << "the card animation did not show " << run_.Log();
    EXPECT_TRUE(Inside(*rays, *own)) << "rays at " << rays->x << "," << rays->y;
    ASSERT_TRUE(WaitForPage("reply", "sendCard")) << run_.Log();

    // Three toasts stacked.
    for (const char* kind : {"success", "warning", "error"}) {
        ASSERT_NO_FATAL_FAILURE(Query("clientTips", std::string(R"({"text":"提示 )") + kind +
                                                        R"(","type":")" + kind + "\"}"));
    }
    ASSERT_TRUE(WaitForState([](const QJsonObject& state) {
        int replies = 0;
        for (const QJsonValue& r : state.value("page").toArray())
            replies +=
                r.toObject().value("kind") == "reply" && r.toObject().value("name") == "clientTips";
        return replies == 3;
    })) << run_.Log();
    run_.Screenshot("lesson_toasts");

    // A tip with two buttons: the student's choice goes back to the page as the answer of the
    // page's query, held until then.
    ASSERT_NO_FATAL_FAILURE(Query("clientToast",
                                  R"({"title":"提示","text":"老师邀请你上台回答问题",)"
                                  R"("type":"card","duration":60000,)"
                                  R"("button":["拒绝","接受"]})"));
    ASSERT_EQ(run_.display()->Screen({"wait", kTipsLeftButton, "--timeout", "90"}), 0)
        << run_.Log();
    run_.Screenshot("lesson_tips");
    EXPECT_FALSE(WaitForPage("reply", "clientToast", Any, std::chrono::milliseconds(0)))
        << "the tip answered before the student chose";
    ASSERT_EQ(run_.display()->Screen({"click", kTipsLeftButton}), 0);
    const auto choice = WaitForPage("reply", "clientToast");
    ASSERT_TRUE(choice) << run_.Log();
    const QJsonObject answer = QJsonDocument::fromJson(choice->toString().toUtf8()).object();
    EXPECT_EQ(answer.value("action").toInt(-1), 0) << Compact(*choice);
    EXPECT_NEAR(answer.value("timestamp").toDouble(), static_cast<double>(NowMs()), 120000.0)
        << Compact(*choice);

    // The teacher's camera closed by the page: the client handles the device action.
    ASSERT_NO_FATAL_FAILURE(Query("camera", R"([{"uid":9001,"role":1,"action":"close"}])"));
    ASSERT_TRUE(WaitForPage("reply", "camera")) << run_.Log();
    EXPECT_FALSE(WaitForPage("failed", "camera", Any, std::chrono::milliseconds(0)));
    run_.Screenshot("lesson_teacher_camera_off");

    // Help: the form asks the school for the problem types, with the student's token.
    ASSERT_NO_FATAL_FAILURE(Query("showHelp", "null"));
    const auto problems = run_.school().WaitForRequest([](const testsupport::SchoolRequest& r) {
        return r.path == "/api/v1/fire/problems?courseType=0";
    });
    ASSERT_TRUE(problems) << run_.Log();
    EXPECT_EQ(problems->headers.count("Authorization"), 1u);
    EXPECT_TRUE(run_.WaitForLog({"onGetProblemType", "cnContent"})) << run_.Log();
    run_.Screenshot("lesson_help");

    // The student fills the form in as a person does (the first problem type, the first person
    // of the list: the teacher) and sends it.
    ASSERT_EQ(run_.display()->Screen({"help-ticket", "--timeout", "90"}), 0) << run_.Log();
    const auto ticket = WaitForState(
        [](const QJsonObject& state) { return !state.value("tickets").toArray().isEmpty(); });
    ASSERT_TRUE(ticket) << run_.Log();
    const QJsonObject sent =
        ticket->value("tickets").toArray()[0].toObject().value("ticket").toObject();
    EXPECT_EQ(sent.value("problemIds").toArray(), QJsonArray({"1"})) << Compact(sent);
    EXPECT_EQ(sent.value("questionAccountId").toString(), QString::number(kTeacherUid))
        << Compact(sent);
    EXPECT_EQ(sent.value("classroomId").toString(), kClassroom) << Compact(sent);
    EXPECT_EQ(sent.value("requesterId").toString(), QString::number(kOwnUid)) << Compact(sent);
    EXPECT_TRUE(run_.WaitForLog({"onSendStudentProblem", "ticketId"})) << run_.Log();

    // The help-progress button shows; the school handles the ticket meanwhile, and the button
    // brings its state as a toast (the warning toast of a ticket being handled).
    ASSERT_EQ(run_.display()->Screen({"wait", kHelpProgressButton, "--timeout", "90"}), 0)
        << run_.Log();
    // The form is gone from the teacher's tile too: its camera-closed picture is whole again.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            const auto picture = Located({"find", kTeacherCameraClosed});
            return picture && Inside(*picture, *teacher) &&
                   picture->width > teacher->width * 9 / 10;
        },
        kClientStep, std::chrono::milliseconds(500)))
        << "the help form's pixels stayed on the teacher's tile";
    ASSERT_TRUE(run_.school().Control("lesson", R"({"classroomId":"1001","ticketStatus":1})"));
    ASSERT_EQ(run_.display()->Screen({"wait", kWarningToast, "--gone", "--timeout", "90"}), 0)
        << "an earlier warning toast stayed";
    run_.Screenshot("lesson_help_progress");
    ASSERT_EQ(run_.display()->Screen({"click", kHelpProgressButton}), 0);
    EXPECT_TRUE(run_.WaitForLog({"onGetWorkOrderStatus"})) << run_.Log();
    EXPECT_EQ(run_.display()->Screen({"wait", kWarningToast, "--timeout", "90"}), 0)
        << "no toast with the ticket's state";
    run_.Screenshot("lesson_help_status");

    // Eye protection: the title bar's toggle tints the screen and the classroom is kept beside
    // the program.
    std::string toggle;
    ASSERT_EQ(run_.display()->Screen({"eye-toggle"}, &toggle), 0);
    int eyeX = 0, eyeY = 0;
    ASSERT_EQ(std::sscanf(toggle.c_str(), "%d %d", &eyeX, &eyeY), 2) << toggle;
    ASSERT_FALSE(EyeProtectionKept());
    ASSERT_NO_FATAL_FAILURE(ClickAt(eyeX, eyeY));
    EXPECT_TRUE(EyeTintCoversTheScreen()) << run_.Log();
    run_.Screenshot("lesson_eye_protection");
    EXPECT_TRUE(EyeProtectionKept());

    // Quality reports at the collector, with the token and the school's time.
    const auto quality = WaitForState([](const QJsonObject& state) {
        for (const QJsonValue& q : state.value("quality").toArray()) {
            const QJsonObject event = q.toObject().value("event").toObject();
            if (event.value("sub_event") == "AGORA_REALTIME_TRACE") return true;
        }
        return false;
    });
    ASSERT_TRUE(quality) << run_.Log();
    for (const QJsonValue& q : quality->value("quality").toArray()) {
        const QJsonObject record = q.toObject();
        const QJsonObject event = record.value("event").toObject();
        if (event.value("sub_event") != "AGORA_REALTIME_TRACE") continue;
        EXPECT_TRUE(record.value("tokenKnown").toBool()) << Compact(record);
        EXPECT_EQ(event.value("classroom_id").toVariant().toString(), kClassroom);
        EXPECT_EQ(event.value("agora_channel_id").toVariant().toString(), kClassroom);
        const double eventTime = event.value("event_time").toDouble();
        EXPECT_NEAR(eventTime, static_cast<double>(NowMs() + kClockOffsetMs), 120000.0)
            << "event_time is not the school's time: " << Compact(event);
    }

    // What the client tells the page meanwhile: the speakers' volumes (the teacher's test
    // microphone is heard) and the machine's quality with the four flags it adds.
    EXPECT_TRUE(WaitForPage("received", "indicateAudio", [](const QJsonValue& d) {
        for (const QJsonValue& v : d.toArray()) {
            const QJsonObject speaker = v.toObject();
            if (speaker.value("uid").toInt() == kTeacherUid && speaker.value("volume").toInt() > 0)
                return true;
        }
        return false;
    })) << run_.Log();
    const auto system = WaitForPage("received", "classroomSystemQuality");
    ASSERT_TRUE(system) << run_.Log();
    EXPECT_TRUE(system->toObject().contains("cpu")) << Compact(*system);
    for (const char* flag : {"isOldDevice", "isLowVideo", "isWIFI", "isWLAN"})
        EXPECT_EQ(system->toObject().value(flag).toInt(-1), 0) << flag << " " << Compact(*system);

    // No page query of the lesson failed in the client (an error there answers with a code).
    for (const QJsonValue& r : State().value("page").toArray())
        EXPECT_NE(r.toObject().value("kind"), "failed") << Compact(r);

    // The terminal information, 100 s into the lesson, reaches the gateway with the own uid.
    const auto terminal = WaitForState(
        [](const QJsonObject& state) { return !state.value("terminalInfo").toArray().isEmpty(); },
        std::chrono::seconds(200));
    ASSERT_TRUE(terminal) << run_.Log();
    const QJsonObject info = terminal->value("terminalInfo").toArray()[0].toObject();
    EXPECT_EQ(info.value("classroomId").toString(), kClassroom);
    EXPECT_EQ(info.value("info").toObject().value("accountId").toInt(), kOwnUid) << Compact(info);

    ASSERT_NO_FATAL_FAILURE(LeaveAndClose());

    // The next start of the program: the classroom opens with eye protection on; the toggle,
    // under the tint, turns it off and the classroom is no longer kept.
    pageFrom_ = State().value("page").toArray().size();
    ASSERT_TRUE(run_.StartClient());
    ASSERT_NO_FATAL_FAILURE(EnterTheRoom());
    EXPECT_TRUE(EyeTintCoversTheScreen()) << "eye protection was not remembered " << run_.Log();
    run_.Screenshot("lesson_eye_protection_restart");
    EXPECT_TRUE(EyeProtectionKept());
    ASSERT_NO_FATAL_FAILURE(ClickAt(eyeX, eyeY));
    EXPECT_EQ(
        run_.display()->Screen({"wait", kEyeTint, "--tolerance", "3", "--gone", "--timeout", "90"}),
        0)
        << "the toggle under the tint did not turn eye protection off";
    EXPECT_FALSE(EyeProtectionKept());
    ASSERT_NO_FATAL_FAILURE(LeaveAndClose());
}

}  // namespace
