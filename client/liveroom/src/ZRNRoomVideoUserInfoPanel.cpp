/*
 * Shows one line about a room user: a stroke picture, the name, and on the right a star with a
 * point count. SetUid looks the user up in the room context and must run before OnCommand, which
 * matches star commands against the stored uid.
 */
#include "liveroom/ZRNRoomVideoUserInfoPanel.h"

#include <QHBoxLayout>
#include <QLabel>

#include "ZRNRoomTileResources.h"
#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRRoomInfo.h"

ZRNRoomVideoUserInfoPanel::ZRNRoomVideoUserInfoPanel(QWidget* parent) : QWidget(parent) {
    roomtiles::InitResources();
    setObjectName(QStringLiteral("ZRNRoomVideoUserInfoPanel"));
    resize(400, 20);
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(6);
    layout->setContentsMargins(10, 0, 0, 0);
    m_labelBrush = new QLabel(this);
    m_labelBrush->setObjectName(QStringLiteral("labelBrush"));
    m_labelBrush->setFixedSize(20, 20);
    layout->addWidget(m_labelBrush);
    m_labelName = new QLabel(QStringLiteral("用户"), this);
    m_labelName->setObjectName(QStringLiteral("labelName"));
    m_labelName->setStyleSheet(
        QStringLiteral("#labelName{font-size:15px;font-family:\"Microsoft Yahei\";color:white;}"));
    layout->addWidget(m_labelName);
    layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_labelStar = new QLabel(this);
    m_labelStar->setObjectName(QStringLiteral("labelStar"));
    m_labelStar->setFixedSize(20, 20);
    m_labelStar->setStyleSheet(QStringLiteral("#labelStar{border-image:url(:/Res/star.png);}"));
    layout->addWidget(m_labelStar);
    m_labelStarCount = new QLabel(QStringLiteral("0"), this);
    m_labelStarCount->setObjectName(QStringLiteral("labelStarCount"));
    m_labelStarCount->setMinimumWidth(20);
    m_labelStarCount->setStyleSheet(QStringLiteral(
        "#labelStarCount{font-size:13px;font-weight:bold;color:rgba(255,221,0,1);}"));
    layout->addWidget(m_labelStarCount);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ZRNRoomVideoUserInfoPanel::SetUid(uint32_t uid) {
    m_uid = uid;
    ZRNativeRoomContext* context = ZRNativeRoomContext::Instance();
    // An unknown user keeps the placeholder name from the constructor and gets no stroke picture,
    // so the room's user list has to be in place before this call.
    if (const auto user = context->FindRoomUser(uid)) {
        m_labelName->setText(QString::fromStdString(user->name));
        // Positions count from 0 and the pictures from 1: position 0 takes Stroke1.png, position 3
        // takes Stroke4.png.
        const QString picture = QStringLiteral(":/Res/Stroke%1.png").arg(user->position + 1);
        m_labelBrush->setStyleSheet(
            QStringLiteral("QLabel#labelBrush{border-image: url(%1);}").arg(picture));
    }
    // A teacher's line carries no star count. Nothing here shows the labels again, so a panel once
    // set to a teacher stays without them.
    if (context->IsTeacherUid(uid)) {
        m_labelStar->hide();
        m_labelStarCount->hide();
    }
}

void ZRNRoomVideoUserInfoPanel::OnCommand(const ZRBaseCommand& command) {
    const auto* star = dynamic_cast<const ZRSendStarCommand*>(&command);
    if (!star || star->GetUid() != m_uid || !star->GetCardInfo()) return;
    // totalPoint replaces the shown count and is not added to it, so a repeated command leaves the
    // number as it is.
    m_labelStarCount->setText(QString::number(star->GetCardInfo()->totalPoint));
}
