/*
 * One tile of the card grid: a picture, a count badge at the top right and a caption centred under
 * the picture. A static table keyed by card id supplies the pictures and the name. UpdateCard
 * fills in the content and SetItemSize the geometry; both finish by placing the caption, since its
 * position depends on the text width as well as on the picture size, so they can come in either
 * order.
 */
#include "widgets/PWCardsListWidgetItem.h"

#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <algorithm>

#include "liveroom/ZRRoomInfo.h"
#include "widgets/RoomResources.h"

namespace Ui {
// Children are placed by hand, without a layout, so later size changes have to move them
// explicitly.
class PWCardsListWidgetItem {
public:
    QLabel* labelImage;
    QLabel* labelCount;
    QLabel* labelContent;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWCardsListWidgetItem"));
        w->resize(106, 120);
        labelImage = Label(w, "labelImage", QRect(14, 5, 80, 100));
        labelCount = Label(w, "labelCount", QRect(84, 0, 16, 16));
        labelContent = Label(w, "labelContent", QRect(30, 100, 48, 12));
        labelContent->setMinimumWidth(48);
        labelContent->setText(QString::fromUtf8("成就达成"));
        w->setStyleSheet(
            QStringLiteral("#labelCount{font-size:12px;font-weight:bold;color:white;"
                           "border-image:url(:/Res/Card_green.png);}"
                           "#labelContent{font-size:12px;color:white;font-family:Microsoft Yahei;}"
                           "#labelImage{border-image:url(:/Res/creative_b_card.png);}"));
    }

private:
    static QLabel* Label(QWidget* w, const char* name, const QRect& geometry) {
        auto* label = new QLabel(w);
        label->setObjectName(QLatin1String(name));
        label->setGeometry(geometry);
        label->setAlignment(Qt::AlignCenter);
        return label;
    }
};
}  // namespace Ui

// Built on the first call and shared afterwards; initialising a local static is thread-safe. The
// ids are the values looked up from ZRCardItem::cardId, so a new card needs a row here before a
// tile can show it.
const std::map<int, PWCardKind>& PWCardsListWidgetItem::CardKinds() {
    static const std::map<int, PWCardKind> kinds = [] {
        const struct {
            int id;
            const char* name;
            const char* badge;
            const char* picture;
        } table[] = {
            {1, "帮助同学", "Card_green.png", "help_b_card.png"},
            {2, "积极发言", "Card_green.png", "positive_b_card.png"},
            {3, "配合老师", "Card_green.png", "cooperative_b_card.png"},
            {4, "有创意111", "Card_green.png", "creative_b_card.png"},
            {5, "成就达成", "Card_green.png", "honor_b_card.png"},
            {6, "离开座位", "Card_red.png", "left_b_card.png"},
            {7, "扰乱课堂", "Card_red.png", "disturbclass_b_card.png"},
            {8, "打断别人", "Card_red.png", "disturb_b_card.png"},
            {9, "按时出勤", "Card_green.png", "time_b_card.png"},
        };
        std::map<int, PWCardKind> map;
        for (const auto& row : table)
            map[row.id] = PWCardKind{row.id, QLatin1String(row.picture), QLatin1String(row.badge),
                                     QString::fromUtf8(row.name)};
        return map;
    }();
    return kinds;
}

PWCardsListWidgetItem::PWCardsListWidgetItem(QWidget* parent)
    : QWidget(parent), ui(new Ui::PWCardsListWidgetItem), m_kinds(CardKinds()) {
    roomwidgets::InitResources();
    ui->setupUi(this);
}

PWCardsListWidgetItem::~PWCardsListWidgetItem() = default;

void PWCardsListWidgetItem::UpdateCard(const ZRCardItem& item) {
    const auto kind = m_kinds.find(item.cardId);
    // An unknown id leaves the tile as it was, including the placeholder look from setupUi.
    if (kind == m_kinds.end()) return;
    ui->labelCount->setText(QString::number(item.count));
    // A label's own sheet takes precedence over the tile's sheet. It sets just the border image,
    // so the font and colour from the tile's sheet still apply.
    ui->labelCount->setStyleSheet(
        QStringLiteral("#labelCount{border-image:url(:/Res/%1);}").arg(kind->second.countImage));
    ui->labelImage->setStyleSheet(
        QStringLiteral("#labelImage{border-image:url(:/Res/%1);}").arg(kind->second.bigImage));
    ui->labelContent->setText(kind->second.name);
    // Names wider than the designer's 48 pixels ("有创意111") grow and stay centred.
    ui->labelContent->resize(std::max(48, ui->labelContent->sizeHint().width()),
                             ui->labelContent->height());
    // After the resize, because the caption's x depends on its new width.
    PlaceContent();
}

void PWCardsListWidgetItem::PlaceContent() {
    const int iw = ui->labelImage->width();
    // Centres the caption on the picture, whose right edge is 6 pixels inside the tile. In a tile
    // 116 wide with a picture 100 wide and a caption of 48, x = 116 + 26 - 100 - 6 = 36, so both
    // have their centre at 60. A caption wider than the picture overhangs it equally on both
    // sides.
    ui->labelContent->move(width() - (ui->labelContent->width() - iw) / 2 - iw - 6,
                           ui->labelImage->height() + 6);
}

void PWCardsListWidgetItem::SetItemSize(QSize size) {
    const int w = size.width();
    const int h = size.height();
    setFixedSize(w, h);
    // Leaves 6 pixels above the picture and 13 below it for the caption. A 116 x 145 tile gives a
    // height of 126 and a width of 100, cut down from 100.8, with the picture at (10, 6) and the
    // caption at y = 132.
    const int ih = h - 19;
    const int iw = static_cast<int>(ih * 0.8);
    ui->labelImage->setFixedSize(iw, ih);
    ui->labelImage->move(w - iw - 6, 6);
    // The badge is 16 wide, so it ends flush with the tile's right edge and overlaps the picture's
    // corner.
    ui->labelCount->move(w - 16, 0);
    PlaceContent();
}

// A QWidget subclass doesn't draw style sheet backgrounds by itself; drawing PE_Widget makes a
// sheet that applies to the tile take effect.
void PWCardsListWidgetItem::paintEvent(QPaintEvent*) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
