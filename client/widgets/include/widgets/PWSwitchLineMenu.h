// The title bar's line menu: lines 1, 2 and 4, the current one checked.
#pragma once

#include <QMenu>

class QAction;
class QActionGroup;

class PWSwitchLineMenu : public QMenu {
    Q_OBJECT

public:
    explicit PWSwitchLineMenu(QWidget* parent = nullptr);
    ~PWSwitchLineMenu() override;

public slots:
    void onActionTriggered(QAction* action);

private:
    QActionGroup* m_group;
    QAction* m_line1;
    QAction* m_line2;
    QAction* m_line4;
};
