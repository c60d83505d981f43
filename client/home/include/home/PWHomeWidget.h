// The home page: a slim title bar above one browser view showing the school's pages. It harvests
// the sign-in cookies, keeps the state of the current page and turns the page's classroom-entry
// navigation into a native classroom entry.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "bridge/ZRJSBridgeBaseEvent.h"
#include "login/ZRLoginQVCallback.h"

class CCefCookieModel;
class CefView;
class PWEnterRoomLoading;
class PWHomeTitleBar;
class ZRBaseState;
class ZRJSQVLoginOutEvent;
class ZRJSQVVersionEvent;

class PWHomeWidget : public QWidget, public ZRLoginQVCallback, public ZRJSEventHandler {
    Q_OBJECT

public:
    PWHomeWidget(QString startUrl, QWidget* parent = nullptr);
    ~PWHomeWidget() override;

    // The last reported navigation that was no classroom entry; the main window opens the next
    // home page there.
    QString GetCurrentUrl() const;

    void OnLoginResult(QString url, int code, QString msg) override;
    QString OnJSEvent(ZRJSBridgeBaseEvent* event) override;

signals:
    void enterRoom(QString strUrl);
    void homeWidgetMin();
    void homeWidgetMax();
    void homeWidgetRestore();
    void homeWidgetClose();

public slots:
    void onBeforeBrowseImp(QString strUrl);
    void showNativeRoom(QString strUrl);

private:
    virtual void ConnectTitleBar();
    virtual void AttachView();
    virtual void DetachView();

    // The URL filter, on the browser library's thread.
    void OnBeforeBrowse(QString url, bool* cancel);
    void EnterClassroom(const QString& url);
    // Ends a pending entry's overlay; no message.
    void CloseLoading();

    PWHomeTitleBar* m_titleBar = nullptr;
    QWidget* m_widgetCef = nullptr;
    CefView* m_view = nullptr;
    std::shared_ptr<CCefCookieModel> m_cookieModel;
    PWEnterRoomLoading* m_loading = nullptr;
    std::shared_ptr<ZRBaseState> m_state;
    std::shared_ptr<ZRJSQVVersionEvent> m_versionEvent;
    std::shared_ptr<ZRJSQVLoginOutEvent> m_loginOutEvent;
    QString m_currentUrl;
    // A reply that never comes (a sign-out while the entry is out) must not leave the overlay up.
    QTimer m_loadingTimeout;
};
