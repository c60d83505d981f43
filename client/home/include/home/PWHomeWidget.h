// The home page: a slim title bar above one browser view showing the school's pages. It harvests
// the sign-in cookies, keeps the state of the current page and turns the page's classroom-entry
// navigation into a native classroom entry.
#pragma once

#include <QString>
#include <QWidget>

#include "bridge/ZRJSBridgeBaseEvent.h"
#include "login/ZRLoginQVCallback.h"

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
};
