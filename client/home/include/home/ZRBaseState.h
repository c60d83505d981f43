// The state the home page keeps for the page its browser shows: entered when the page is
// reached, exited when the browser goes elsewhere. This one serves ordinary pages.
#pragma once

#include <QObject>
#include <QString>
#include <string>

#include "bridge/ZRJSBridgeBaseEvent.h"

class CefView;

class ZRBaseState : public QObject, public ZRJSEventHandler {
    Q_OBJECT

public:
    ZRBaseState(CefView* view, std::string url);
    ~ZRBaseState() override;

    virtual void OnEnterState() {}
    virtual void OnShowState() {}
    virtual void OnHideState() {}
    virtual void OnExitState() {}
    virtual bool IsRetained() { return false; }
    virtual void Leave();
    virtual void OnBeforeLeave() {}
    virtual void OnAfterLeave() {}
    virtual void OnLeave() {}

    // "returnToList" leaves the page; every event gets the empty reply.
    QString OnJSEvent(ZRJSBridgeBaseEvent* event) override;

    CefView* GetView() const { return m_view; }
    const std::string& GetUrl() const { return m_url; }

private:
    CefView* m_view;  // not owned
    std::string m_url;
};
