// One row of the settings menu: icon, text and the arrow of rows that open a sub-menu. Its
// highlight is the dynamic property "hover", which the style sheet selects on.
#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class PWActionWidget;
}

class PWActionWidget : public QWidget {
    Q_OBJECT

public:
    explicit PWActionWidget(QWidget* parent = nullptr);
    ~PWActionWidget() override;

    void SetIcon(QString path);
    void SetText(QString text);
    void SetIndicatorVisible(bool visible);

    // Called by the settings menu as the pointer moves over it (not overrides).
    void mouseEnterEvent(QEvent* event);
    void mouseLeaveEvent(QEvent* event);

private:
    void SetHover(bool hover);

    std::unique_ptr<Ui::PWActionWidget> ui;
};
