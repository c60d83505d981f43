/*
 * Serves ordinary pages: "returnToList" calls Leave, which runs the OnLeave hook. Overrides of
 * OnJSEvent must pass that event on.
 */
#include "home/ZRBaseState.h"

#include <utility>

ZRBaseState::ZRBaseState(CefView* view, std::string url) : m_view(view), m_url(std::move(url)) {}

ZRBaseState::~ZRBaseState() = default;

void ZRBaseState::Leave() {
    OnLeave();
}

QString ZRBaseState::OnJSEvent(ZRJSBridgeBaseEvent* event) {
    if (event && event->GetName() == QLatin1String("returnToList")) Leave();
    return QString();
}
