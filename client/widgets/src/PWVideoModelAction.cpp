/*
 * A checkable action that applies its video mode whenever it is triggered.
 */
#include "widgets/PWVideoModelAction.h"

#include "liveroom/ZRNativeRoomToolHelper.h"

PWVideoModelAction::PWVideoModelAction(QString text, int mode, QObject* parent)
    : QAction(text, parent), m_text(std::move(text)), m_videoMode(mode) {
    setCheckable(true);
    connect(this, &QAction::triggered, this, &PWVideoModelAction::onToggled);
}

PWVideoModelAction::~PWVideoModelAction() = default;

void PWVideoModelAction::onToggled() {
    ZRNativeRoomToolHelper::Instance()->SetVideoMode(m_videoMode, false);
    // Triggering a checked action unchecks it first, so this puts the mark back.
    setChecked(true);
}
