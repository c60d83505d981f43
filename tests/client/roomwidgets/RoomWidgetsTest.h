// What the classroom widget tests share: the application on the offscreen platform, waiting
// with events, screenshots kept in the build tree, and a room of real users behind the room
// context and tool helper (a facade without live kit, as after a user change).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "PwCommon/Json.h"
#include "RoomFixture.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRNativeRoomFacade.h"
#include "liveroom/ZRNativeRoomLayout.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "liveroom/ZRRoomInfo.h"
#include "liveroom/ZRUserManager.h"
#include "pagedata/ZRJSPageData.h"
#include "testsupport/BrowserTestEnvironment.h"

namespace roomtest {

using namespace std::chrono_literals;

// The application lives from before the first test to after the last, and goes before the
// program's exit handlers: the browser engine linked in keeps a GL context that Qt's static
// clean-up would otherwise meet after the platform is gone.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override { Get(); }
    void TearDown() override { Holder().reset(); }

    static QApplication& Get() {
        if (!Holder()) {
            static int argc = 1;
            static char name[] = "test_client_roomwidgets";
            static char* argv[] = {name, nullptr};
            Holder() = std::make_unique<QApplication>(argc, argv);
        }
        return *Holder();
    }

private:
    static std::unique_ptr<QApplication>& Holder() {
        static std::unique_ptr<QApplication> app;
        return app;
    }
};

inline ::testing::Environment* const kAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

inline QApplication& App() {
    return AppEnvironment::Get();
}

inline bool WaitFor(const std::function<bool()>& condition) {
    return testsupport::WaitWithEvents(condition, 20s);
}

// Grabs the widget (or a part of it) into build/artifacts/roomwidgets/<name>.png.
inline void Screenshot(QWidget* widget, const QString& name,
                       const QRect& part = QRect(0, 0, -1, -1)) {
    const QString folder = QStringLiteral(ROOMWIDGETS_ARTIFACTS "/roomwidgets");
    QDir().mkpath(folder);
    EXPECT_TRUE(widget->grab(part).save(folder + QLatin1Char('/') + name + QStringLiteral(".png")))
        << name.toStdString();
}

inline std::shared_ptr<ZRRoomInfo> MakeRoom(const std::string& json) {
    Json::Value root;
    EXPECT_TRUE(ZRJSParseJson(json, &root)) << json;
    auto room = std::make_shared<ZRRoomInfo>();
    room->ParseRoomInfo(root);
    return room;
}

// Teacher 100 and students 7 (the own user), 5 and 9, on a 1280 x 720 page.
constexpr uint32_t kOwnUid = 7;
inline const char* DefaultRoom() {
    return R"({"roomid":"room-42","userid":7,"role":2,"username":"Amy",
        "teacher":{"id":100,"username":"Ms Tan"},
        "students":[{"id":7,"seatNo":1,"username":"Amy"},{"id":5,"seatNo":2,"username":"Bo"},
                    {"id":9,"seatNo":3,"username":"Cleo Wonderfully-Long-Name"}],
        "videoLine":{"sdkType":"AGORA"}})";
}

class Room {
public:
    enum Entry {
        kUsersOnly,  // the users placed, no live kit, no award panel
        kEntered,    // entered: a live kit that records what it is asked, the award panel
    };
    explicit Room(Entry entry = kUsersOnly, const std::string& json = DefaultRoom())
        : m_layout(std::make_shared<ZRNDisguiseLayout>(6, 32)) {
        // Dark like the classroom page, so that screenshots show what the student sees.
        m_page.setObjectName(QStringLiteral("page"));
        m_page.setStyleSheet(QStringLiteral("#page{background:rgba(19,22,26,1);}"));
        m_page.resize(1280, 720);
        m_layout->DoLayout(0, 0, 1279, 719);
        auto facade = std::make_unique<RecordingFacade>(&m_page, m_layout);
        m_recording = facade.get();
        m_facade = std::move(facade);
        if (entry == kEntered)
            m_facade->OnEnterNativeRoom(MakeRoom(json));
        else
            m_facade->OnChangeUsers(MakeRoom(json));
        ZRUserManager::Instance()->SetUid(kOwnUid);
        ZRNativeRoomContext::Instance()->m_facade = m_facade.get();
        ZRNativeRoomToolHelper::Instance()->m_facade = m_facade.get();
    }
    ~Room() {
        ZRNativeRoomContext::Instance()->m_facade = nullptr;
        ZRNativeRoomToolHelper::Instance()->m_facade = nullptr;
    }
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    ZRNativeRoomFacade& Facade() { return *m_facade; }
    // The entered room's kit; none before entering.
    RecordingKit* Kit() { return m_recording->kit.get(); }
    QWidget& Page() { return m_page; }

private:
    QApplication& m_app = App();  // before any widget
    QWidget m_page;
    std::shared_ptr<ZRNDisguiseLayout> m_layout;
    std::unique_ptr<ZRNativeRoomFacade> m_facade;
    RecordingFacade* m_recording = nullptr;
};

}  // namespace roomtest
