/*
 * Lays a user's info line and volume bar over the bottom of the video, in a frameless tool window
 * of its own. SetUid and OnCommand just pass on to these two parts, and a shape cut to them leaves
 * the rest of the video uncovered.
 */
#include "liveroom/ZRNRoomVideoUserInfoWidget.h"

#include <QEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "ZRNRoomTileResources.h"
#include "ZRNWindowShape.h"
#include "liveroom/PWVolumeIndicator.h"
#include "liveroom/ZRNRoomVideoUserInfoPanel.h"

ZRNRoomVideoUserInfoWidget::ZRNRoomVideoUserInfoWidget(QWidget* videoWindow)
    : QWidget(videoWindow) {
    roomtiles::InitResources();
    setObjectName(QStringLiteral("ZRNRoomVideoUserInfoWidget"));
    resize(400, 300);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_widget = new QWidget(this);
    m_widget->setObjectName(QStringLiteral("widget"));
    m_widget->setStyleSheet(QStringLiteral("#widget{border-image:url(:/Res/mask_bg.png);}"));
    outer->addWidget(m_widget);

    auto* inner = new QVBoxLayout(m_widget);
    inner->setSpacing(6);
    inner->setContentsMargins(0, 0, 0, 0);
    // The expanding spacer takes the spare height and pushes both parts down. In a window 300 high
    // the volume bar covers rows 298 and 299 and the panel rows 272 to 291, with the spacing of 6
    // between them.
    inner->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_userInfoPanel = new ZRNRoomVideoUserInfoPanel(m_widget);
    m_userInfoPanel->setObjectName(QStringLiteral("userInfoPanel"));
    m_userInfoPanel->setFixedHeight(20);
    inner->addWidget(m_userInfoPanel);
    m_volumeIndicator = new PWVolumeIndicator(m_widget);
    m_volumeIndicator->setObjectName(QStringLiteral("volumeIndicator"));
    m_volumeIndicator->setFixedHeight(2);
    inner->addWidget(m_volumeIndicator);

    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // A QObject child of this window, so it needs no delete. Both parts must exist by now, since
    // it installs its filter on them.
    new ZRNWindowShape(this, std::vector<QWidget*>{m_userInfoPanel, m_volumeIndicator});
}

void ZRNRoomVideoUserInfoWidget::SetUid(uint32_t uid) {
    m_userInfoPanel->SetUid(uid);
    m_volumeIndicator->SetUid(uid);
}

void ZRNRoomVideoUserInfoWidget::OnCommand(const ZRBaseCommand& command) {
    m_userInfoPanel->OnCommand(command);
    m_volumeIndicator->OnCommand(command);
}

bool ZRNRoomVideoUserInfoWidget::event(QEvent* event) {
    // Set ahead of the base class, so QWidget handles each event with the window marked as mapped.
    setAttribute(Qt::WA_Mapped);
    return QWidget::event(event);
}
