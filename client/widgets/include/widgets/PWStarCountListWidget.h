// "我的同学": every student of the room with name, star bar and points, in the order they were
// first added; six rows fill the height.
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>

class QListWidgetItem;
class ZRBaseCommand;
class ZRUserCardInfo;
namespace Ui {
class PWStarCountListWidget;
}

struct PWUserCardWidgetInfo {
    QListWidgetItem* item = nullptr;
    std::shared_ptr<ZRUserCardInfo> cards;
};

class PWStarCountListWidget : public QWidget {
    Q_OBJECT

public:
    explicit PWStarCountListWidget(QWidget* parent = nullptr);
    ~PWStarCountListWidget() override;

    void OnCommand(const ZRBaseCommand& cmd);
    void AddItem(uint32_t uid, std::shared_ptr<ZRUserCardInfo> cards);
    void RefreshItems();
    void LayoutItems();

    bool HasUser(uint32_t uid) const { return m_users.count(uid) != 0; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<Ui::PWStarCountListWidget> ui;
    std::map<uint32_t, std::shared_ptr<PWUserCardWidgetInfo>> m_users;
};
