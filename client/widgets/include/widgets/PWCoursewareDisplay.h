// Hosts the classroom web page in a browser view of a fixed size.
#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>

class CefJSBridge;
class CefView;
class QHBoxLayout;

class PWCoursewareDisplay : public QWidget {
    Q_OBJECT

public:
    PWCoursewareDisplay(QString url, QSize size, QWidget* parent = nullptr);
    ~PWCoursewareDisplay() override;

    // The browser view's page bridge; empty without a view.
    std::shared_ptr<CefJSBridge> GetPageBridge() const;
    CefView* GetCefView() const { return m_cefView; }

private:
    QHBoxLayout* m_layout;
    QString m_url;
    QSize m_size;
    CefView* m_cefView = nullptr;
};
