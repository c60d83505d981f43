// The video tile widgets on the offscreen platform: which pictures, marks, names and bars the
// room commands leave them with.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QToolTip>
#include <memory>

#include "RoomFixture.h"
#include "liveroom/PWVolumeIndicator.h"
#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRNRoomContainerWidget.h"
#include "liveroom/ZRNRoomVideoFrameWidget.h"
#include "liveroom/ZRNRoomVideoUserDevicePanel.h"
#include "liveroom/ZRNRoomVideoUserInfoPanel.h"
#include "liveroom/ZRNRoomVideoUserInfoWidget.h"
#include "liveroom/ZRNRoomVideoWidget.h"
#include "liveroom/ZRNRoomWindowNode.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRNativeRoomLayout.h"
#include "liveroom/ZRNroomUserAndDeviceWidget.h"
#include "liveroom/ZRUserManager.h"
#include "testsupport/BrowserTestEnvironment.h"
#include "widgets/PWPlayApngWidget.h"

namespace {

using roomtest::ClassroomJson;
using roomtest::RecordingFacade;
using roomtest::RoomFromJson;

// These tests check what a video tile shows after each room command: the frame with its video
// window, the seat behind it with the offline picture, the footer's names and marks, the volume
// bar and the award animation. The fixture first enters a room so that names, roles and the own
// uid are known, then each test builds tiles on the page and passes commands straight to
// OnCommand. Results are read back from widget state, style sheet text and, for the volume bar,
// painted pixels. Commands carry a uid, and several tests also send another user's command to
// prove that it is ignored.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(
    new testsupport::BrowserTestEnvironment("test_native_room_tiles", ""));

// Together with 1003 in SetUp these make a class of one teacher and three students. The order
// 1001, 1002, 1003 matters, because a student's brush picture depends on the seat position.
constexpr uint32_t kTeacher = 9, kSelf = 1001, kClassmate = 1002;

// A classroom page with the room's users known to the context (names, teacher, own uid).
class TileTest : public ::testing::Test {
protected:
    // The room is entered before any tile exists, since tiles take the name, the teacher role and
    // the own uid from what entering leaves behind.
    void SetUp() override {
        room_ = std::make_unique<roomtest::RoomOnPage<RecordingFacade>>();
        page_ = room_->page.get();
        room_->facade->OnEnterNativeRoom(RoomFromJson(ClassroomJson({kSelf, kClassmate, 1003})));
    }
    // Tiles are locals of the test body, so they are destroyed before this runs and the page they
    // were built on is still there when they go.
    void TearDown() override { room_.reset(); }

    // A tile of its own for uid, outside the facade.
    std::unique_ptr<ZRNRoomWindowNode> MakeTile(uint32_t uid) {
        // The caller owns the tile, and it receives only the commands the test hands to it. The
        // rectangle is also the seat's geometry, which the move test expects to stay unchanged.
        return std::make_unique<ZRNRoomWindowNode>(page_, uid, QRect(10, 10, 400, 300));
    }

    std::unique_ptr<roomtest::RoomOnPage<RecordingFacade>> room_;
    // Borrowed from room_; it must not be used after room_ is reset.
    QWidget* page_ = nullptr;
};

TEST_F(TileTest, WhoGetsAFooterAndAnAwardPlayer) {
    struct Case {
        uint32_t uid;
        bool sixSeat;
        bool footer;
        bool awardPlayer;
    };
    // In a six-seat room only the teacher and the own user have a footer; otherwise each listed
    // user has one. The award player depends on the uid alone and belongs to the own tile.
    const Case cases[] = {
        {kTeacher, true, true, false},    {kSelf, true, true, true},
        {kClassmate, true, false, false},  // six seats: other students have no marks
        {kClassmate, false, true, false}, {kTeacher, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.uid << " six-seat " << c.sixSeat);
        // Set before the tile is built, because the footer is checked straight after construction.
        // The context is a shared instance, so a test that needs a certain mode sets it itself.
        ZRNativeRoomContext::Instance()->SetSixSeat(c.sixSeat);
        auto tile = MakeTile(c.uid);
        EXPECT_EQ(c.footer, tile->GetFooter() != nullptr);
        EXPECT_EQ(c.awardPlayer, tile->GetAwardPlayer() != nullptr);
        // Only the own frame shows before the live kit reports the user.
        EXPECT_EQ(c.uid == kSelf, tile->GetFrame()->isVisible());
        // The seat's offline picture is the reverse of the frame at the start: hidden for the own
        // user, shown for the others. isHidden() reads the label's own flag, whereas isVisible()
        // also needs its ancestors to be shown.
        EXPECT_EQ(c.uid == kSelf, tile->GetContainer()->ImageLabel()->isHidden());
    }
}

TEST_F(TileTest, NamesStrokesStarsAndMarksAtStart) {
    // With six seats the classmate would have no footer, and the GetFooter() calls below would go
    // through a null pointer.
    ZRNativeRoomContext::Instance()->SetSixSeat(false);
    auto teacher = MakeTile(kTeacher);
    auto classmate = MakeTile(kClassmate);
    ZRNRoomVideoUserInfoPanel* teacherRow = teacher->GetFooter()->GetUserInfo();
    EXPECT_EQ(QStringLiteral("王老师"), teacherRow->LabelName()->text());
    // The teacher takes Stroke1 and students follow by position, so the second student, 1002, gets
    // Stroke3.
    EXPECT_EQ("QLabel#labelBrush{border-image: url(:/Res/Stroke1.png);}",
              teacherRow->LabelBrush()->styleSheet());
    EXPECT_TRUE(teacherRow->LabelStar()->isHidden());
    EXPECT_TRUE(teacherRow->LabelStarCount()->isHidden());
    EXPECT_TRUE(teacher->GetFooter()->GetDeviceStatus()->LabelMouse()->isHidden());

    ZRNRoomVideoUserInfoPanel* classmateRow = classmate->GetFooter()->GetUserInfo();
    EXPECT_EQ(QStringLiteral("学生1002"), classmateRow->LabelName()->text());
    // Students count from 1 in seat order: 1002 is the second.
    EXPECT_EQ("QLabel#labelBrush{border-image: url(:/Res/Stroke3.png);}",
              classmateRow->LabelBrush()->styleSheet());
    // A student's row has a star and, from the start, a mouse mark, while the microphone mark
    // waits for a mute command. The teacher's row has neither star nor mouse mark.
    EXPECT_FALSE(classmateRow->LabelStar()->isHidden());
    EXPECT_FALSE(classmate->GetFooter()->GetDeviceStatus()->LabelMouse()->isHidden());
    EXPECT_TRUE(classmate->GetFooter()->GetDeviceStatus()->LabelMic()->isHidden());

    // Nobody of that uid: the designer texts stay.
    auto stranger = MakeTile(4242);
    EXPECT_EQ("0", stranger->GetFooter()->GetUserInfo()->LabelStarCount()->text());
    EXPECT_TRUE(stranger->GetFooter()->GetUserInfo()->LabelBrush()->styleSheet().isEmpty());
    // Every picture the tiles name is there.
    for (const char* picture :
         {":/Res/teacher_offline.png", ":/Res/student_offline.png",
          ":/Res/teacher_camera_close.png", ":/Res/student_camera_close.png",
          ":/Res/student_limit_video.png", ":/Res/mic_sclose_normal.png",
          ":/Res/camera_sclose_normal.png", ":/Res/mouse_sclose_normal.png", ":/Res/star.png",
          ":/Res/mask_bg.png", ":/Res/Stroke1.png", ":/Res/Stroke7.png"}) {
        // The style sheet checks compare only text and would pass with a path that leads nowhere,
        // so each picture is loaded here; QImage is null when a resource is missing or can't be
        // decoded.
        EXPECT_FALSE(QImage(QLatin1String(picture)).isNull()) << picture;
    }
}

TEST_F(TileTest, CameraOfAHiddenFrameOnlyMarksTheDevice) {
    ZRNativeRoomContext::Instance()->SetSixSeat(false);
    auto tile = MakeTile(kClassmate);
    ZRNRoomVideoFrameWidget* frame = tile->GetFrame();
    ASSERT_FALSE(frame->isVisible());
    // Kind 3 in the mute command is video and kind 2 is audio. While the frame is hidden, the
    // footer mark is set but the frame doesn't remember the closed camera.
    tile->OnCommand(ZRLiveKitMuteCommand(kClassmate, 3, true));
    EXPECT_FALSE(frame->IsCameraClosed());
    EXPECT_FALSE(tile->GetFooter()->GetDeviceStatus()->LabelCamera()->isHidden());
    // Shown later: live video until the next camera command.
    tile->OnCommand(ZRLiveKitOnlineCommand(kClassmate, true));
    // Coming online shows live video although the camera mark was set earlier, because the frame
    // itself never took over that state.
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(frame->GetVideoWindow()->isVisible());
    EXPECT_TRUE(frame->ImageLabel()->isHidden());
    // The same kind of news now reaches a visible frame, which hides its video window and puts the
    // camera-closed picture in its place.
    tile->OnCommand(ZRLKVideoMutedCommand(kClassmate, true));
    EXPECT_TRUE(frame->IsCameraClosed());
    EXPECT_FALSE(frame->GetVideoWindow()->isVisible());
    EXPECT_FALSE(frame->ImageLabel()->isHidden());
    EXPECT_EQ("#ImageLabel{border-image:url(:/Res/student_camera_close.png);}",
              frame->ImageLabel()->styleSheet());
    // Commands of other users change nothing.
    tile->OnCommand(ZRLKVideoMutedCommand(kTeacher, false));
    // The teacher's command said "not muted", so a tile that ignored the uid would have reopened
    // the camera here.
    EXPECT_TRUE(frame->IsCameraClosed());
}

TEST_F(TileTest, MinimalVideoLimitsOtherStudentsOnlyAndCameraClosedWins) {
    auto teacher = MakeTile(kTeacher);
    auto self = MakeTile(kSelf);
    auto classmate = MakeTile(kClassmate);
    // Each frame has to be online first, since a hidden one shows neither video nor picture. Every
    // tile gets the command with its own uid, as it would ignore another's.
    for (auto* tile : {teacher.get(), self.get(), classmate.get()}) {
        tile->OnCommand(ZRLiveKitOnlineCommand(tile == teacher.get() ? kTeacher
                                               : tile == self.get()  ? kSelf
                                                                     : kClassmate,
                                               true));
    }
    // Mode 1 holds the video back; modes 0 and 2 both lift the limit.
    const ZRVideoModelCommand minimal(1), clear(0), smooth(2);
    for (auto* tile : {teacher.get(), self.get(), classmate.get()}) tile->OnCommand(minimal);
    EXPECT_FALSE(teacher->GetFrame()->IsVideoLimited());
    EXPECT_FALSE(self->GetFrame()->IsVideoLimited());
    EXPECT_TRUE(classmate->GetFrame()->IsVideoLimited());
    EXPECT_EQ("#ImageLabel{border-image:url(:/Res/student_limit_video.png);}",
              classmate->GetFrame()->ImageLabel()->styleSheet());
    EXPECT_FALSE(classmate->GetFrame()->GetVideoWindow()->isVisible());

    // The camera closes while limited: the camera picture, also after the limit goes.
    classmate->OnCommand(ZRLiveKitMuteCommand(kClassmate, 3, true));
    EXPECT_EQ("#ImageLabel{border-image:url(:/Res/student_camera_close.png);}",
              classmate->GetFrame()->ImageLabel()->styleSheet());
    classmate->OnCommand(smooth);
    EXPECT_FALSE(classmate->GetFrame()->IsVideoLimited());
    EXPECT_FALSE(classmate->GetFrame()->ImageLabel()->isHidden());
    classmate->OnCommand(ZRLiveKitMuteCommand(kClassmate, 3, false));
    classmate->OnCommand(clear);
    EXPECT_TRUE(classmate->GetFrame()->ImageLabel()->isHidden());
    EXPECT_TRUE(classmate->GetFrame()->GetVideoWindow()->isVisible());
}

TEST_F(TileTest, OfflinePictureFollowsTheSignalAndTheTeacherHasHisOwn) {
    auto teacher = MakeTile(kTeacher);
    // The seat follows the signal connection, whereas the frame above it follows the live kit's
    // online command, so the two can change independently.
    ZRNRoomContainerWidget* seat = teacher->GetContainer();
    EXPECT_FALSE(seat->ImageLabel()->isHidden());
    EXPECT_EQ("#ImageLabel{border-image:url(:/Res/teacher_offline.png);}",
              seat->ImageLabel()->styleSheet());
    // Another user's arrival must leave the teacher's offline picture in place.
    teacher->OnCommand(ZRSignalOnlineCommand(kClassmate, true));
    EXPECT_FALSE(seat->ImageLabel()->isHidden());
    teacher->OnCommand(ZRSignalOnlineCommand(kTeacher, true));
    EXPECT_TRUE(seat->ImageLabel()->isHidden());
    teacher->OnCommand(ZRSignalOnlineCommand(kTeacher, false));
    EXPECT_FALSE(seat->ImageLabel()->isHidden());
}

TEST_F(TileTest, MovesAndAwardsOfTheOwnTile) {
    auto self = MakeTile(kSelf);
    // The rectangle is in page coordinates and moves only the frame; the seat keeps the place it
    // was built with, as checked below.
    self->OnCommand(ZRMovePosCommand(kSelf, 1, QRect(500, 400, 320, 240)));
    EXPECT_EQ(QRect(500, 400, 320, 240), self->GetFrame()->geometry());
    // The tool windows follow the frame.
    EXPECT_EQ(QSize(320, 240), self->GetFrame()->GetVideoWindow()->size());
    // The video window is positioned in screen coordinates, so the frame's corner is mapped to
    // global before comparing.
    EXPECT_EQ(self->GetFrame()->mapToGlobal(QPoint(0, 0)),
              self->GetFrame()->GetVideoWindow()->pos());
    EXPECT_EQ(QRect(10, 10, 400, 300), self->GetContainer()->geometry());

    // The card feeds two places: totalPoint 12 becomes the star count text and cardId 2 selects
    // the animation file.
    auto card = std::make_shared<ZRUserCardInfo>();
    card->uid = kSelf;
    card->cardId = 2;
    card->totalPoint = 12;
    self->OnCommand(ZRSendStarCommand(card, true));
    EXPECT_EQ("12", self->GetFooter()->GetUserInfo()->LabelStarCount()->text());
    // Asserted rather than expected, because the next line dereferences the movie.
    ASSERT_NE(nullptr, self->GetAwardPlayer()->GetMovie());
    EXPECT_EQ(PWPlayApngWidget::AnimationOf(2), self->GetAwardPlayer()->GetMovie()->fileName());
}

// The bar's pixels: a level of 255 fills the width less one pixel, 0 only the translucent back.
TEST_F(TileTest, VolumeBarLevelsAndTheMutedRedBar) {
    PWVolumeIndicator bar;
    bar.SetUid(kSelf);
    // With a width of 101 a full bar is 100 pixels, so the level 51 gives 51 / 255 * 100 = 20
    // pixels.
    bar.resize(101, 2);
    // Counts the exact blue and red pixels in the top row of the painted bar. The translucent
    // background matches neither colour, so an empty bar gives (0, 0).
    auto filled = [&] {
        const QImage image = bar.GetBar()->grab().toImage();
        int blue = 0, red = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, 0);
            if (c == QColor(59, 130, 255)) ++blue;
            if (c == QColor(255, 67, 67)) ++red;
        }
        return std::make_pair(blue, red);
    };
    bar.OnCommand(ZRAudioVolumeCommand(kSelf, 255));
    EXPECT_EQ(std::make_pair(100, 0), filled());
    bar.OnCommand(ZRAudioVolumeCommand(kSelf, 51));
    EXPECT_EQ(std::make_pair(20, 0), filled());
    bar.OnCommand(ZRAudioVolumeCommand(kClassmate, 255));
    EXPECT_EQ(std::make_pair(20, 0), filled());
    bar.OnCommand(ZRAudioVolumeCommand(kSelf, 0));
    EXPECT_EQ(std::make_pair(0, 0), filled());

    bar.OnCommand(ZRLiveKitMuteCommand(kSelf, 3, true));  // video: not the bar's business
    EXPECT_FALSE(bar.IsAudioMuted());
    bar.OnCommand(ZRLiveKitMuteCommand(kSelf, 2, true));
    // Muting paints the whole width red whatever the level; it was 0 just before.
    EXPECT_EQ(std::make_pair(0, 100), filled());
    // A level that arrives while muted neither shows nor is kept: after unmuting the bar is empty,
    // not the roughly 15 pixels that 40 would give.
    bar.OnCommand(ZRAudioVolumeCommand(kSelf, 40));
    EXPECT_EQ(std::make_pair(0, 100), filled());
    bar.OnCommand(ZRLiveKitMuteCommand(kSelf, 2, false));
    EXPECT_EQ(std::make_pair(0, 0), filled());
    EXPECT_EQ(QColor(59, 130, 255), bar.GetBar()->GetColor());
}

TEST_F(TileTest, DeviceMarksExplainThemselves) {
    ZRNRoomVideoUserDevicePanel panel(nullptr);
    panel.SetUid(kClassmate);
    panel.OnCommand(ZRLiveKitMuteCommand(kClassmate, 2, true));
    panel.OnCommand(ZRLKVideoMutedCommand(kClassmate, true));
    panel.OnCommand(ZRMouseCommand(kClassmate, false));
    // The teacher's unmute must not clear the classmate's microphone mark set above.
    panel.OnCommand(ZRLiveKitMuteCommand(kTeacher, 2, false));
    EXPECT_FALSE(panel.LabelMic()->isHidden());
    EXPECT_FALSE(panel.LabelCamera()->isHidden());
    EXPECT_TRUE(panel.LabelMouse()->isHidden());
    panel.resize(400, 32);
    panel.show();
    struct Case {
        QLabel* mark;
        const char* tip;
    };
    for (const Case& c :
         {Case{panel.LabelMic(), "麦克风被禁用"}, Case{panel.LabelCamera(), "摄像头被禁用"},
          Case{panel.LabelMouse(), "鼠标被禁用"}}) {
        // The enter event is sent directly to the label, so no real pointer is needed and even the
        // hidden mouse mark answers with its tip.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), c.mark->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(c.mark, &enter);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QString::fromUtf8(c.tip), QToolTip::text());
        // Taken down before the next mark, whose check expects a different text.
        QToolTip::hideText();
    }
}

}  // namespace
