// The award panel: the students' stars ("我的同学") and the own cards ("我的卡牌") in two tabs.
#pragma once

#include <QWidget>
#include <memory>

class PWCardsTableWidget;
class PWStarCountListWidget;
class ZRBaseCommand;
struct ZRRoomUser;
namespace Ui {
class PWStarAndCardsTabWidget;
}

class PWStarAndCardsTabWidget : public QWidget {
    Q_OBJECT

public:
    explicit PWStarAndCardsTabWidget(QWidget* parent = nullptr);
    ~PWStarAndCardsTabWidget() override;

    // A student not yet listed joins with a fresh record.
    void AddUserCards(const ZRRoomUser& user);
    void OnCommand(const ZRBaseCommand& cmd);

    PWStarCountListWidget* GetStarList() const;
    PWCardsTableWidget* GetCardsTable() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::PWStarAndCardsTabWidget> ui;
};
