// One student of the star list: name, star bar and point total.
#pragma once

#include <QWidget>
#include <memory>

class ZRUserCardInfo;
namespace Ui {
class PWStarCountListWidgetItem;
}

class PWStarCountListWidgetItem : public QWidget {
    Q_OBJECT

public:
    explicit PWStarCountListWidgetItem(QWidget* parent = nullptr);
    ~PWStarCountListWidgetItem() override;

    void SetUserCard(std::shared_ptr<ZRUserCardInfo> cards);
    void SetSizes(int sliderHeight, int grooveHeight);

private:
    std::unique_ptr<Ui::PWStarCountListWidgetItem> ui;
};
