/*
 * Builds the settings menu of the room, with submenus for microphone, speaker and camera, a reset
 * entry and, for students, a choice of video mode. Entries are custom row widgets wrapped in
 * actions, so the menu forwards pointer movement to them for their highlight. The device submenus
 * are filled anew each time the menu is shown, and the ticked video mode is read again whenever
 * its entry is hovered.
 */
#include "widgets/PWSettingMenu.h"

#include <QActionGroup>
#include <QEvent>
#include <QFont>
#include <QMouseEvent>
#include <QWidgetAction>

#include "RoomStyles.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "liveroom/ZRUserManager.h"
#include "widgets/PWActionWidget.h"
#include "widgets/PWSettingAction.h"
#include "widgets/PWVideoModelAction.h"
#include "widgets/RoomResources.h"

namespace {

QFont MenuFont() {
    QFont font(QStringLiteral("Microsoft Yahei"));
    font.setPixelSize(13);
    return font;
}

// Gives nullptr when the widget of the action is not a PWActionWidget; eventFilter skips such
// entries.
PWActionWidget* RowOf(QWidgetAction* action) {
    return qobject_cast<PWActionWidget*>(action->defaultWidget());
}

}  // namespace

PWSettingMenu::PWSettingMenu(QWidget* parent)
    : QMenu(parent),
      m_micMenu(new QMenu(this)),
      m_speakerMenu(new QMenu(this)),
      m_cameraMenu(new QMenu(this)),
      m_videoModeGroup(new QActionGroup(this)) {
    roomwidgets::InitResources();
    setObjectName(QStringLiteral("PWSettingMenu"));
    setFixedWidth(165);
    // The menu filters its own events, which lets eventFilter see mouse moves before QMenu handles
    // them.
    installEventFilter(this);
    m_videoModeGroup->setExclusive(true);
    setFont(MenuFont());
    setStyleSheet(QStringLiteral("#PWSettingMenu{background:rgba(19,22,26,1);}"));

    AddEntry(QStringLiteral(":/Res/mic_icon.png"), QString::fromUtf8("麦克风"), m_micMenu);
    AddEntry(QStringLiteral(":/Res/speaker_icon.png"), QString::fromUtf8("扬声器"), m_speakerMenu);
    AddEntry(QStringLiteral(":/Res/camera_icon.png"), QString::fromUtf8("摄像头"), m_cameraMenu);
    QWidgetAction* reset =
        AddEntry(QStringLiteral(":/Res/reset_icon.png"), QString::fromUtf8("重置教室"), nullptr);
    connect(reset, &QAction::triggered, this, &PWSettingMenu::onResetRoomToggled);

    // The role is read once, at construction, so a later change of role does not add or remove
    // this submenu.
    if (ZRUserManager::Instance()->IsStudent()) {
        m_videoModeMenu = new QMenu(this);
        m_videoModeMenu->setObjectName(QStringLiteral("videoMode"));
        m_videoModeMenu->setFont(MenuFont());
        m_videoModeMenu->setStyleSheet(roomstyle::CheckableMenu("QMenu#videoMode", 60, 25));
        // The numbers are the mode values, not positions: the second entry has value 2 and the
        // third has value 1.
        const std::pair<const char*, int> modes[] = {{"清晰", 0}, {"流畅", 2}, {"极简", 1}};
        for (const auto& mode : modes) {
            auto* action =
                new PWVideoModelAction(QString::fromUtf8(mode.first), mode.second, m_videoModeMenu);
            m_videoModeGroup->addAction(action);
            m_videoModeMenu->addAction(action);
        }
        QWidgetAction* entry = AddEntry(QStringLiteral(":/Res/mode_icon.png"),
                                        QString::fromUtf8("视频模式"), m_videoModeMenu);
        connect(entry, &QAction::hovered, this, &PWSettingMenu::onVideoModelHovered);
        CheckCurrentVideoMode();
    }
}

PWSettingMenu::~PWSettingMenu() = default;

// Adds one row and returns its action so the caller can connect to it. A null subMenu gives a
// plain entry without the indicator. Adding to m_actions is what makes the row take part in the
// highlighting done by eventFilter.
QWidgetAction* PWSettingMenu::AddEntry(const QString& icon, const QString& text, QMenu* subMenu) {
    auto* row = new PWActionWidget(this);
    row->SetIcon(icon);
    row->SetText(text);
    row->SetIndicatorVisible(subMenu != nullptr);
    auto* action = new QWidgetAction(this);
    action->setDefaultWidget(row);
    action->setText(text);
    if (subMenu) action->setMenu(subMenu);
    addAction(action);
    m_actions.append(action);
    return action;
}

// On each mouse move the row under the pointer gets the enter call and the others get the leave
// call, so at most one stays highlighted when rows do not overlap. Both the event position and
// actionGeometry are in menu coordinates.
bool PWSettingMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::MouseMove) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
        for (QWidgetAction* action : m_actions) {
            PWActionWidget* row = RowOf(action);
            if (!row) continue;
            if (actionGeometry(action).contains(pos))
                row->mouseEnterEvent(event);
            else
                row->mouseLeaveEvent(event);
        }
    }
    return false;
}

// The lists are refilled before the base class handles the show, so devices added or removed since
// the last opening are reflected.
void PWSettingMenu::showEvent(QShowEvent* event) {
    RefillDevices(m_cameraMenu, ZRDeviceInfo::kCamera);
    RefillDevices(m_micMenu, ZRDeviceInfo::kRecording);
    RefillDevices(m_speakerMenu, ZRDeviceInfo::kPlayback);
    QMenu::showEvent(event);
}

// Clearing also deletes the old entries, because each action has the submenu as its parent;
// pointers to them must not be kept across a refill.
void PWSettingMenu::RefillDevices(QMenu* menu, int type) {
    menu->clear();
    menu->setStyleSheet(
        QStringLiteral("QMenu{background:rgba(19,22,26,1);}"
                       "QMenu::item{font-size:13px;font-family:Microsoft Yahei;color:white;"
                       "background:transparent;padding:6px 16px;}"
                       "QMenu::item:selected{background:rgba(59,130,255,1);}"));
    for (const ZRDeviceInfo& device : ZRNativeRoomToolHelper::Instance()->GetDeviceList(type)) {
        auto* action =
            new PWSettingAction(QString::fromStdString(device.name), device.id, type, menu);
        menu->addAction(action);
    }
}

void PWSettingMenu::onResetRoomToggled() {
    ZRNativeRoomToolHelper::Instance()->ReloadPage();
}

void PWSettingMenu::onVideoModelHovered() {
    CheckCurrentVideoMode();
}

// Finds the entry by mode value, so mode 2 ticks the second one. The group is exclusive, so
// ticking one entry clears the previous one. A value that matches no entry leaves the ticks as
// they were.
void PWSettingMenu::CheckCurrentVideoMode() {
    const int mode = ZRNativeRoomToolHelper::Instance()->GetVideoMode();
    for (QAction* action : m_videoModeGroup->actions()) {
        auto* modeAction = qobject_cast<PWVideoModelAction*>(action);
        if (modeAction && modeAction->GetVideoMode() == mode) modeAction->setChecked(true);
    }
}
