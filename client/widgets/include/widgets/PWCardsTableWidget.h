// "我的卡牌": the cards the own user received, four per row, each distinct card in its own cell
// for the rest of the lesson; a no-card picture until the first arrives.
#pragma once

#include <QWidget>
#include <map>
#include <memory>

#include "liveroom/ZRRoomInfo.h"

class QTableWidgetItem;
class ZRBaseCommand;
namespace Ui {
class PWCardsTableWidget;
}

struct PWCardWidgetInfo {
    QTableWidgetItem* item = nullptr;  // row in Qt::UserRole, column in Qt::UserRole + 1
    ZRCardItem card;
    int cardId = 0;
};

class PWCardsTableWidget : public QWidget {
    Q_OBJECT

public:
    explicit PWCardsTableWidget(QWidget* parent = nullptr);
    ~PWCardsTableWidget() override;

    void OnCommand(const ZRBaseCommand& cmd);
    void RefreshCards();
    void LayoutCards();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::PWCardsTableWidget> ui;
    int m_lastRow = 0;
    int m_lastColumn = -1;
    std::map<int, std::shared_ptr<PWCardWidgetInfo>> m_cards;
};
