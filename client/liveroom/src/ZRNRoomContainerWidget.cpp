/*
 * Draws one user's tile: a dark, rounded panel filled by an offline picture that is hidden while
 * the user is online. The constructor sets the first state, and later ones come from online
 * commands carrying the tile's uid.
 */
#include "liveroom/ZRNRoomContainerWidget.h"

#include <QLabel>
#include <QPainter>
#include <QStyleOption>

#include "ZRNRoomTileResources.h"
#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRUserManager.h"

ZRNRoomContainerWidget::ZRNRoomContainerWidget(QWidget* parent, uint32_t uid)
    : QWidget(parent), m_uid(uid) {
    roomtiles::InitResources();
    setObjectName(QStringLiteral("ZRNRoomContainerWidget"));
    resize(400, 300);
    setStyleSheet(
        QStringLiteral("#ZRNRoomContainerWidget{background-color:rgb(52, 52, 69);"
                       "border-radius:5px;}"));
    // Has to exist before SetOnline, which uses the label without a check.
    m_imageLabel = roomtiles::AddImageLabel(this);
    // The user's own tile starts online; the others show the offline picture until a command says
    // otherwise.
    SetOnline(uid == ZRUserManager::Instance()->GetUid());
}

void ZRNRoomContainerWidget::SetOnline(bool online) {
    m_imageLabel->setVisible(!online);
    // Asked on each change and not stored, so a teacher who becomes known after construction gets
    // the right picture with the next command.
    const bool teacher = ZRNativeRoomContext::Instance()->IsTeacherUid(m_uid);
    m_imageLabel->setStyleSheet(QStringLiteral("#ImageLabel{border-image:url(%1);}")
                                    .arg(teacher ? QStringLiteral(":/Res/teacher_offline.png")
                                                 : QStringLiteral(":/Res/student_offline.png")));
}

void ZRNRoomContainerWidget::OnCommand(const ZRBaseCommand& command) {
    const auto* online = dynamic_cast<const ZRSignalOnlineCommand*>(&command);
    if (online && online->GetUid() == m_uid) SetOnline(online->IsOnline());
}

void ZRNRoomContainerWidget::paintEvent(QPaintEvent* /*event*/) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // A QWidget subclass does not draw its style sheet background by itself; without this call the
    // colour and the rounded corners would not show.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
