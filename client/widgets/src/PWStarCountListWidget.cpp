/*
 * Shows one row of stars per user id and updates it from star commands. m_users ties each uid to
 * its list item and card info, and the row widget is looked up through the item. AddItem creates a
 * row without filling it, so callers follow it with RefreshItems, which pushes the stored cards
 * into the rows. LayoutItems scales the rows with the list.
 */
#include "widgets/PWStarCountListWidget.h"

#include <QListWidget>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "RoomStyles.h"
#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRRoomInfo.h"
#include "widgets/PWStarCountListWidgetItem.h"

namespace Ui {
class PWStarCountListWidget {
public:
    QVBoxLayout* verticalLayout;
    QListWidget* listWidget;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWStarCountListWidget"));
        w->resize(400, 300);
        verticalLayout = new QVBoxLayout(w);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        listWidget = new QListWidget(w);
        listWidget->setObjectName(QStringLiteral("listWidget"));
        listWidget->setSelectionMode(QAbstractItemView::NoSelection);
        listWidget->setFocusPolicy(Qt::NoFocus);
        verticalLayout->addWidget(listWidget);
        w->setStyleSheet(
            QStringLiteral("#listWidget{border:none;background:transparent;outline:none;}") +
            roomstyle::ScrollBars());
    }
};
}  // namespace Ui

PWStarCountListWidget::PWStarCountListWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::PWStarCountListWidget) {
    ui->setupUi(this);
}

PWStarCountListWidget::~PWStarCountListWidget() = default;

void PWStarCountListWidget::OnCommand(const ZRBaseCommand& cmd) {
    // The command's own uid must belong to someone in the room. The row is then chosen by the uid
    // in the card info, which is read separately.
    if (!ZRNativeRoomContext::Instance()->FindRoomUser(cmd.GetUid())) return;
    const auto* star = dynamic_cast<const ZRSendStarCommand*>(&cmd);
    if (!star || !star->GetCardInfo()) return;
    const auto& cards = star->GetCardInfo();
    const uint32_t uid = static_cast<uint32_t>(cards->uid);
    // A known user's card info is replaced, not added up, so the latest command decides the total.
    auto known = m_users.find(uid);
    if (known == m_users.end())
        AddItem(uid, cards);
    else
        known->second->cards = cards;
    RefreshItems();
}

// Callers check first that the uid has no entry, since the map keeps a single item per uid.
void PWStarCountListWidget::AddItem(uint32_t uid, std::shared_ptr<ZRUserCardInfo> cards) {
    auto* item = new QListWidgetItem(ui->listWidget);
    auto* row = new PWStarCountListWidgetItem(ui->listWidget);
    ui->listWidget->setItemWidget(item, row);
    auto info = std::make_shared<PWUserCardWidgetInfo>();
    info->item = item;
    info->cards = std::move(cards);
    m_users[uid] = info;
    LayoutItems();
}

void PWStarCountListWidget::RefreshItems() {
    for (const auto& entry : m_users) {
        // An item without a row widget yields null here and is passed over.
        if (auto* row = qobject_cast<PWStarCountListWidgetItem*>(
                ui->listWidget->itemWidget(entry.second->item)))
            row->SetUserCard(entry.second->cards);
    }
}

void PWStarCountListWidget::LayoutItems() {
    const int w = ui->listWidget->width();
    // Six rows fill the visible height. A list 300 high gives rows of 50, with a slider of 37 and
    // a groove of 17 after truncation.
    const int h = ui->listWidget->height() / 6;
    for (const auto& entry : m_users) {
        entry.second->item->setSizeHint(QSize(w, h));
        if (auto* row = qobject_cast<PWStarCountListWidgetItem*>(
                ui->listWidget->itemWidget(entry.second->item)))
            row->SetSizes(static_cast<int>(h * 0.75), static_cast<int>(h * 0.35));
    }
}

void PWStarCountListWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    LayoutItems();
}
