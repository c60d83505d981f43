/*
 * Shows the cards the local user has received as a grid four columns wide, or a "no cards" picture
 * until the first one arrives. A star command updates the stored cards, and a card id seen for the
 * first time gets the next free cell. The card map is the source of truth: layout and refresh walk
 * it and find each tile through the row and column stored in its table item. Cells are filled left
 * to right and aren't moved or removed here.
 */
#include "widgets/PWCardsTableWidget.h"

#include <QHeaderView>
#include <QLabel>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "RoomStyles.h"
#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRUserManager.h"
#include "widgets/PWCardsListWidgetItem.h"
#include "widgets/RoomResources.h"

namespace Ui {
// Two stacked pages: the empty picture and the table. The scroll bars are switched off and the
// headers hidden, so just the tiles are visible.
class PWCardsTableWidget {
public:
    QVBoxLayout* verticalLayout;
    QStackedWidget* stackedWidget;
    QWidget* page;
    QLabel* label;
    QWidget* page_2;
    QTableWidget* tableWidget;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWCardsTableWidget"));
        w->resize(465, 290);
        verticalLayout = new QVBoxLayout(w);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        stackedWidget = new QStackedWidget(w);
        stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
        // Created without a parent; addWidget hands it to the stacked widget, which then owns it.
        page = new QWidget();
        page->setObjectName(QStringLiteral("page"));
        auto* pageLayout = new QVBoxLayout(page);
        label = new QLabel(page);
        label->setObjectName(QStringLiteral("label"));
        label->setPixmap(QPixmap(QStringLiteral(":/Res/nocard_icon.png")));
        label->setAlignment(Qt::AlignCenter);
        pageLayout->addWidget(label);
        stackedWidget->addWidget(page);
        page_2 = new QWidget();
        page_2->setObjectName(QStringLiteral("page_2"));
        auto* gridLayout = new QVBoxLayout(page_2);
        gridLayout->setContentsMargins(0, 0, 0, 0);
        tableWidget = new QTableWidget(page_2);
        tableWidget->setObjectName(QStringLiteral("tableWidget"));
        tableWidget->setColumnCount(4);
        tableWidget->setRowCount(1);
        tableWidget->setFocusPolicy(Qt::NoFocus);
        tableWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tableWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tableWidget->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
        tableWidget->setAutoScroll(true);
        tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
        tableWidget->setShowGrid(false);
        tableWidget->setCornerButtonEnabled(false);
        tableWidget->horizontalHeader()->setVisible(false);
        tableWidget->verticalHeader()->setVisible(false);
        gridLayout->addWidget(tableWidget);
        stackedWidget->addWidget(page_2);
        verticalLayout->addWidget(stackedWidget);
        // Starts on the empty page; RefreshCards switches over once there is a card.
        stackedWidget->setCurrentWidget(page);
        w->setStyleSheet(QStringLiteral("#tableWidget{border:none;background:transparent;}"
                                        "#tableWidget::item{background:transparent;}") +
                         roomstyle::ScrollBars());
    }
};
}  // namespace Ui

PWCardsTableWidget::PWCardsTableWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::PWCardsTableWidget) {
    roomwidgets::InitResources();
    ui->setupUi(this);
    ui->tableWidget->setColumnCount(4);
    ui->tableWidget->setRowCount(1);
    ui->tableWidget->horizontalHeader()->setVisible(false);
    ui->tableWidget->verticalHeader()->setVisible(false);
}

PWCardsTableWidget::~PWCardsTableWidget() = default;

void PWCardsTableWidget::OnCommand(const ZRBaseCommand& cmd) {
    // Commands about other users are ignored, so the grid reflects the local user alone.
    if (cmd.GetUid() != ZRUserManager::Instance()->GetUid()) return;
    // The cast yields null for any other kind of command, which is then ignored too.
    const auto* star = dynamic_cast<const ZRSendStarCommand*>(&cmd);
    if (!star || !star->GetCardInfo()) return;
    for (const ZRCardItem& card : star->GetCardInfo()->cardList) {
        auto known = m_cards.find(card.cardId);
        if (known != m_cards.end()) {
            // The command carries totals, so the values are replaced, not added. The tile itself
            // is redrawn by RefreshCards after the loop.
            known->second->card.count = card.count;
            known->second->card.score = card.score;
            continue;
        }
        // Advances the last used cell. After column 3 of row 0, insertRow(1) makes two rows and
        // the next card goes to row 1, column 0; otherwise it goes one column to the right in the
        // same row.
        if (m_lastColumn == 3) {
            ui->tableWidget->insertRow(ui->tableWidget->rowCount());
            m_lastRow = ui->tableWidget->rowCount() - 1;
            m_lastColumn = 0;
        } else {
            ++m_lastColumn;
        }
        auto* item = new QTableWidgetItem();
        // The position travels with the item, so the other methods can find the tile without
        // keeping a pointer to it.
        item->setData(Qt::UserRole, m_lastRow);
        item->setData(Qt::UserRole + 1, m_lastColumn);
        // The table takes ownership of the item and of the cell widget. The raw item pointer kept
        // in m_cards stays valid as long as the table keeps that item, so clearing the table would
        // also require clearing the map.
        ui->tableWidget->setItem(m_lastRow, m_lastColumn, item);
        ui->tableWidget->setCellWidget(m_lastRow, m_lastColumn,
                                       new PWCardsListWidgetItem(ui->tableWidget));
        auto info = std::make_shared<PWCardWidgetInfo>();
        info->item = item;
        info->card = card;
        info->cardId = card.cardId;
        m_cards[card.cardId] = info;
        // Must follow the insertion into m_cards, because the layout goes through that map;
        // without it, the new row and tile would keep their default size.
        LayoutCards();
    }
    RefreshCards();
}

void PWCardsTableWidget::RefreshCards() {
    // There is no way back to the empty page, as cards aren't removed from the map.
    if (!m_cards.empty()) ui->stackedWidget->setCurrentWidget(ui->page_2);
    for (const auto& entry : m_cards) {
        const QTableWidgetItem* item = entry.second->item;
        // A cell without a tile gives null and is skipped.
        if (auto* tile = qobject_cast<PWCardsListWidgetItem*>(ui->tableWidget->cellWidget(
                item->data(Qt::UserRole).toInt(), item->data(Qt::UserRole + 1).toInt())))
            tile->UpdateCard(entry.second->card);
    }
}

void PWCardsTableWidget::LayoutCards() {
    // Four columns and two rows fill the minimum size, not the current one: a minimum of 465 x 290
    // gives cells of 116 x 145 by integer division. The owner has to set a minimum size first,
    // since without one the cells come out as 0 x 0.
    const QSize cell(minimumWidth() / 4, minimumHeight() / 2);
    for (const auto& entry : m_cards) {
        QTableWidgetItem* item = entry.second->item;
        item->setSizeHint(cell);
        // Repeated for each card of a row or column with the same value, which is harmless.
        ui->tableWidget->setRowHeight(item->data(Qt::UserRole).toInt(), cell.height());
        ui->tableWidget->setColumnWidth(item->data(Qt::UserRole + 1).toInt(), cell.width());
        if (auto* tile = qobject_cast<PWCardsListWidgetItem*>(ui->tableWidget->cellWidget(
                item->data(Qt::UserRole).toInt(), item->data(Qt::UserRole + 1).toInt())))
            tile->SetItemSize(cell);
    }
}

void PWCardsTableWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Cells follow the minimum size, so this matters when a resize comes with a new minimum; a
    // plain resize gives the same cells again.
    LayoutCards();
}
