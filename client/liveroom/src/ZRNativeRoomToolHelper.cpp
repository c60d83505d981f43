/*
 * Connects code that measures or controls the room with the widgets that show it. The Notify calls
 * only queue their Imp counterparts, which then update the status popup or the page from the
 * helper's own thread. The remaining calls run directly in the caller's thread and go to the
 * facade or the page. Popup, page and facade may each be null, and a call that needs a missing one
 * does nothing or returns an empty or false result.
 */
#include "liveroom/ZRNativeRoomToolHelper.h"

#include <QLabel>

#include "browser/ZRCefAppHelper.h"
#include "liveroom/PWNativeRoomWidget.h"
#include "liveroom/ZRNativeRoomFacade.h"
#include "widgets/MessageTips.h"
#include "widgets/PWNetStatusWidget.h"

namespace {

std::string CefSetting(const std::string& key) {
    std::string value;
    // The text stays empty unless the call writes to it, so callers see an unanswered key as an
    // empty string.
    ZRCefAppHelper::Instance()->GetCefSetting(0, key, value);
    return value;
}

QLabel* PopupLabel(PWNetStatusWidget* popup, const char* name) {
    // Searches nested children too and gives null when no label has that name, so callers check
    // the result.
    return popup->findChild<QLabel*>(QLatin1String(name));
}

const char* const kGood = "rgba(27,162,97,1)";
const char* const kFair = "rgba(245,160,58,1)";
const char* const kPoor = "rgba(255,65,60,1)";

void Colour(QLabel* label, const char* colour) {
    if (label) {
        // The selector carries the label's object name, so the colour applies to this label and
        // does not spread to child widgets.
        label->setStyleSheet(
            QStringLiteral("#%1{color:%2;}").arg(label->objectName(), QLatin1String(colour)));
    }
}

}  // namespace

// Made before main, so its line address is that of the settings the process starts with.
static ZRNativeRoomToolHelper* const g_toolHelper = ZRNativeRoomToolHelper::Instance();

ZRNativeRoomToolHelper* ZRNativeRoomToolHelper::Instance() {
    static ZRNativeRoomToolHelper helper;
    return &helper;
}

ZRNativeRoomToolHelper::ZRNativeRoomToolHelper() : m_lineAddress(CefSetting("pwroom.line2")) {}

void ZRNativeRoomToolHelper::NotifyCpuUsage(int level) {
    // The slot is looked up by its text at run time: renaming the Imp method or changing its
    // argument type still compiles, but the call then fails. Queued delivery copies the argument,
    // returns at once and needs a running event loop in the helper's thread.
    QMetaObject::invokeMethod(this, "NotifyCpuUsageImp", Qt::QueuedConnection, Q_ARG(int, level));
}

void ZRNativeRoomToolHelper::NotifyDelay(int ms) {
    QMetaObject::invokeMethod(this, "NotifyDelayImp", Qt::QueuedConnection, Q_ARG(int, ms));
}

void ZRNativeRoomToolHelper::NotifyLostRate(int percent) {
    QMetaObject::invokeMethod(this, "NotifyLostRateImp", Qt::QueuedConnection, Q_ARG(int, percent));
}

void ZRNativeRoomToolHelper::NotifyNetStatus(int level) {
    QMetaObject::invokeMethod(this, "NotifyNetStatusImp", Qt::QueuedConnection, Q_ARG(int, level));
}

void ZRNativeRoomToolHelper::NotifyOnlineStatus(bool isOnline) {
    QMetaObject::invokeMethod(this, "NotifyOnlineStatusImp", Qt::QueuedConnection,
                              Q_ARG(bool, isOnline));
}

void ZRNativeRoomToolHelper::NotifyCpuUsageImp(int level) {
    if (!m_netStatus) return;
    QLabel* usage = PopupLabel(m_netStatus, "labelUsage");
    if (!usage) return;
    // Up to 74 is good, 75 to 84 fair, and 85 or more poor; 80 shows as "80%" in the fair colour.
    Colour(usage, level <= 74 ? kGood : level > 84 ? kPoor : kFair);
    usage->setText(QString::number(level) + QLatin1Char('%'));
}

void ZRNativeRoomToolHelper::NotifyDelayImp(int level) {
    if (m_netStatus) m_netStatus->SetDelay(level);
}

void ZRNativeRoomToolHelper::NotifyLostRateImp(int level) {
    if (m_netStatus) m_netStatus->SetLossRate(level);
}

void ZRNativeRoomToolHelper::NotifyNetStatusImp(int level) {
    if (!m_netStatus) return;
    // A negative level leaves the label as it was. The signal below is sent even then, and also
    // when the label is missing.
    if (QLabel* status = PopupLabel(m_netStatus, "labelStatus"); status && level >= 0) {
        if (level >= 4) {
            status->setText(QStringLiteral("优"));
            Colour(status, kGood);
        } else if (level == 3) {
            status->setText(QStringLiteral("一般"));
            Colour(status, kFair);
        } else {
            status->setText(QStringLiteral("差"));
            Colour(status, kPoor);
        }
    }
    emit m_netStatus->netStatusChanged(level);
}

void ZRNativeRoomToolHelper::NotifyOnlineStatusImp(bool isOnline) {
    if (!m_page) return;
    MessageTips* tip = m_page->GetReconnectTip();
    if (!isOnline) {
        // The page remembers the tip, so repeated offline notices do not stack up further ones.
        if (tip) return;
        tip = new MessageTips(m_page, false, 2, QStringLiteral("正在尝试重新连接..."), QString(),
                              10000);
        tip->move(0, 98);
        tip->show();
        m_page->SetReconnectTip(tip);
        return;
    }
    if (tip) {
        tip->hide();
        // The page lets go of the pointer before the tip is deleted, so it never holds a dead one.
        m_page->SetReconnectTip(nullptr);
        delete tip;
    }
}

std::vector<ZRRoomUser> ZRNativeRoomToolHelper::GetUsers() const {
    return m_facade ? m_facade->GetUsersTeacherFirst() : std::vector<ZRRoomUser>();
}

std::vector<ZRDeviceInfo> ZRNativeRoomToolHelper::GetDeviceList(int deviceType) const {
    return m_facade ? m_facade->GetDeviceList(deviceType) : std::vector<ZRDeviceInfo>();
}

bool ZRNativeRoomToolHelper::SetDevice(const ZRDeviceInfo& device) {
    return m_facade && m_facade->SetDevice(device);
}

void ZRNativeRoomToolHelper::SetVideoMode(int mode, bool silent) {
    if (!m_facade) return;
    // Stored before the facade is called, and only if there is one: without a facade the old mode
    // stays.
    m_videoMode = mode;
    m_facade->SetVideoMode(mode, silent);
}

void ZRNativeRoomToolHelper::ReloadPage() {
    if (m_page) m_page->ReloadClassroomView();
}

void ZRNativeRoomToolHelper::SwitchLine(int line) {
    if (line != 1 && line != 2 && line != 4) return;
    const std::string value = CefSetting("pwroom.line" + std::to_string(line));
    if (value.empty() || value == m_lineAddress) return;
    m_line = line;
    m_lineAddress = value;
    if (m_page) m_page->OnLineChanged(QString::fromStdString(value));
}
