/*
 * Offers three mutually exclusive lines and switches to the one picked. Each action carries its
 * line number as data, so one handler on the group serves them all.
 */
#include "widgets/PWSwitchLineMenu.h"

#include <QAction>
#include <QActionGroup>

#include "RoomStyles.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "widgets/RoomResources.h"

PWSwitchLineMenu::PWSwitchLineMenu(QWidget* parent)
    : QMenu(parent), m_group(new QActionGroup(this)) {
    roomwidgets::InitResources();
    setObjectName(QStringLiteral("PWSwitchLineMenu"));
    m_group->setExclusive(true);
    // Read once, at construction. A value other than 1, 2 or 4 leaves nothing checked.
    const int current = ZRNativeRoomToolHelper::Instance()->GetLine();
    auto add = [&](const char* text, int line) {
        QAction* action = addAction(QString::fromUtf8(text));
        action->setCheckable(true);
        action->setData(line);
        m_group->addAction(action);
        // setChecked does not emit triggered, so marking the current line does not switch to it.
        if (line == current) action->setChecked(true);
        return action;
    };
    m_line1 = add("线路1", 1);
    m_line2 = add("线路2", 2);
    m_line4 = add("线路4", 4);
    connect(m_group, &QActionGroup::triggered, this, &PWSwitchLineMenu::onActionTriggered);
    setStyleSheet(roomstyle::CheckableMenu("QMenu#PWSwitchLineMenu", 60, 32));
}

PWSwitchLineMenu::~PWSwitchLineMenu() = default;

void PWSwitchLineMenu::onActionTriggered(QAction* action) {
    ZRNativeRoomToolHelper::Instance()->SwitchLine(action->data().toInt());
}
