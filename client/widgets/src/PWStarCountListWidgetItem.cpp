/*
 * Draws one row of the star list: a name, a bar and the number of points. SetUserCard puts the
 * data in, while SetSizes rebuilds the slider's style from heights the list works out. The two are
 * independent, so either may be called first or repeated.
 */
#include "widgets/PWStarCountListWidgetItem.h"

#include <QHBoxLayout>
#include <QLabel>

#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRRoomInfo.h"
#include "widgets/PWElidedLabel.h"
#include "widgets/PWStarCountSlider.h"
#include "widgets/RoomResources.h"

namespace Ui {
// The child widgets belong to the row through Qt parents, and these pointers only give access to
// them.
class PWStarCountListWidgetItem {
public:
    QHBoxLayout* horizontalLayout;
    QWidget* widget_2;
    PWElidedLabel* labelName;
    QWidget* widget;
    PWStarCountSlider* starSlider;
    QLabel* labelCount;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWStarCountListWidgetItem"));
        w->resize(346, 30);
        horizontalLayout = new QHBoxLayout(w);
        horizontalLayout->setSpacing(6);
        horizontalLayout->setContentsMargins(5, 0, 5, 0);
        widget_2 = new QWidget(w);
        widget_2->setObjectName(QStringLiteral("widget_2"));
        widget_2->setFixedWidth(100);
        auto* nameLayout = new QHBoxLayout(widget_2);
        nameLayout->setContentsMargins(0, 0, 0, 0);
        labelName = new PWElidedLabel(widget_2);
        labelName->setObjectName(QStringLiteral("labelName"));
        labelName->setFixedWidth(100);
        // This text stays until SetUserCard finds the user in the room.
        labelName->setText(QString::fromUtf8("同学"));
        nameLayout->addWidget(labelName);
        horizontalLayout->addWidget(widget_2);
        widget = new QWidget(w);
        widget->setObjectName(QStringLiteral("widget"));
        auto* barLayout = new QHBoxLayout(widget);
        barLayout->setContentsMargins(0, 0, 0, 0);
        barLayout->setSpacing(6);
        starSlider = new PWStarCountSlider(widget);
        starSlider->setObjectName(QStringLiteral("starSlider"));
        // The slider limits its value to this maximum. A total of 25 therefore fills the bar at 19
        // while the label still reads 25.
        starSlider->setMaximum(19);
        starSlider->setOrientation(Qt::Horizontal);
        barLayout->addWidget(starSlider);
        labelCount = new QLabel(QStringLiteral("0"), widget);
        labelCount->setObjectName(QStringLiteral("labelCount"));
        labelCount->setFixedWidth(25);
        labelCount->setAlignment(Qt::AlignCenter);
        barLayout->addWidget(labelCount);
        horizontalLayout->addWidget(widget);
        w->setStyleSheet(
            QStringLiteral("#labelName{font-size:15px;color:white;font-family:Microsoft Yahei;}"
                           "#labelCount{font-size:13px;font-weight:bold;color:rgba(255,221,0,1);"
                           "font-family:Microsoft Yahei;}"));
    }
};
}  // namespace Ui

PWStarCountListWidgetItem::PWStarCountListWidgetItem(QWidget* parent)
    : QWidget(parent), ui(new Ui::PWStarCountListWidgetItem) {
    // Must run before the slider style asks for its :/Res pictures.
    roomwidgets::InitResources();
    ui->setupUi(this);
}

PWStarCountListWidgetItem::~PWStarCountListWidgetItem() = default;

// Null cards leave the row as it was.
void PWStarCountListWidgetItem::SetUserCard(std::shared_ptr<ZRUserCardInfo> cards) {
    if (!cards) return;
    // When the user is no longer in the room, the row keeps the last name it had, but the points
    // below are still updated.
    if (auto user =
            ZRNativeRoomContext::Instance()->FindRoomUser(static_cast<uint32_t>(cards->uid))) {
        ui->labelName->setText(QString::fromStdString(user->name));
        // The width is passed after the new text is set, so the elided form is worked out for the
        // new name.
        ui->labelName->UpdateElidedText(ui->labelName->width());
    }
    ui->labelCount->setText(QString::number(cards->totalPoint));
    ui->starSlider->setValue(cards->totalPoint);
}

// With a slider of 37 and a groove of 17, the corner radius is 8 and the handle margin is -(37 -
// 17) / 2 = -10. The negative margin lets the handle stand out 10 pixels above and below the
// groove, which makes it 37 high. Its width is also 37, so it stays square.
void PWStarCountListWidgetItem::SetSizes(int sliderHeight, int grooveHeight) {
    ui->starSlider->setStyleSheet(
        QStringLiteral(
            "QSlider#starSlider{height:%1px;}"
            "QSlider#starSlider::groove:horizontal{height:%2px;"
            "border-image:url(:/Res/slider_background.png);}"
            "QSlider#starSlider::sub-page:horizontal{height:%2px;"
            "background-image:url(:/Res/slider_subpage.png);border-radius:%3px;}"
            "QSlider#starSlider::handle:horizontal{border-image:url(:/Res/slider_handle.png);"
            "width:%1px;margin:%4px 0px;}")
            .arg(sliderHeight)
            .arg(grooveHeight)
            .arg(grooveHeight / 2)
            .arg(-(sliderHeight - grooveHeight) / 2));
}
