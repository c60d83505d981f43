/*
 * Hosts one web page in an embedded CefView inside a widget of fixed size, and gives callers
 * access to the bridge of that page.
 */
#include "widgets/PWCoursewareDisplay.h"

#include <QHBoxLayout>
#include <QRect>

#include "view/CefView.h"

PWCoursewareDisplay::PWCoursewareDisplay(QString url, QSize size, QWidget* parent)
    : QWidget(parent), m_url(std::move(url)), m_size(size) {
    setObjectName(QStringLiteral("PWCoursewareDisplay"));
    resize(400, 300);
    m_layout = new QHBoxLayout(this);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setFixedSize(m_size);
    // Reads m_url because the parameter url has already been moved from.
    m_cefView = new CefView(m_url, QRect(0, 0, m_size.width() - 1, m_size.height() - 1), this);
    m_layout->addWidget(m_cefView);
}

PWCoursewareDisplay::~PWCoursewareDisplay() = default;

// Returns an empty pointer when there is no view, so callers must test the result.
std::shared_ptr<CefJSBridge> PWCoursewareDisplay::GetPageBridge() const {
    return m_cefView ? m_cefView->GetBridge() : std::shared_ptr<CefJSBridge>();
}
