// One card tile of "我的卡牌": the card's picture, its count badge and its name.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>

struct ZRCardItem;
namespace Ui {
class PWCardsListWidgetItem;
}

struct PWCardKind {
    int cardId = 0;
    QString bigImage;    // under ":/Res/"
    QString countImage;  // green for good cards, red for bad ones
    QString name;
};

class PWCardsListWidgetItem : public QWidget {
    Q_OBJECT

public:
    explicit PWCardsListWidgetItem(QWidget* parent = nullptr);
    ~PWCardsListWidgetItem() override;

    // An id outside the card kinds changes nothing.
    void UpdateCard(const ZRCardItem& item);
    void SetItemSize(QSize size);

    // The card kinds by card id.
    static const std::map<int, PWCardKind>& CardKinds();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The name centred under the picture.
    void PlaceContent();

    std::unique_ptr<Ui::PWCardsListWidgetItem> ui;
    std::map<int, PWCardKind> m_kinds;
};
