// The native classroom page: the title bar, the classroom web page over the board rectangle and
// the video seats. It answers the page events of the classroom (the rest go to the room facade),
// runs the access-node selection for the room and reports its results to the page, and owns the
// help form, the network status pop-up, the tips and toasts and the eye-protection overlay.
//
// GUI thread only; the node listener calls arrive on NodePick's threads and are re-posted.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "NodePick/NodeListener.h"
#include "bridge/ZRJSBridgeBaseEvent.h"

class CefJSBridge;
class CefView;
class MessageTips;
class PWCoursewareDisplay;
class PWEyeHelpWidget;
class PWNetStatusWidget;
class PWRoomTitleBar;
class PWTipsManager;
class PWToastManager;
class PWWorkOrderWidget;
class QShowEvent;
class QTimer;
class ZRNativeRoomFacade;
class ZRNativeRoomLayout;
class ZRRoomInfo;

namespace nodepick {
class ATNodeManager;
}

class PWNativeRoomWidget : public QWidget, public ZRJSEventHandler, public nodepick::NodeListener {
    Q_OBJECT

public:
    explicit PWNativeRoomWidget(const QString& url, QWidget* parent = nullptr);
    ~PWNativeRoomWidget() override;

    // ZRJSEventHandler.
    QString OnJSEvent(ZRJSBridgeBaseEvent* event) override;

    // nodepick::NodeListener, on NodePick's threads: each posts sendEpResult2Web.
    void onATNodeFailed() override;
    void onATNodeRecovered() override;
    void onEpListFailed(int nodeType, const std::string& nodeUrl) override;
    void onEpListRecovered() override;
    void onEpSelected(int nodeType, const std::string& nodeUrl, const std::string& host,
                      int delayMs) override;

    // Loads the classroom URL with its scheme and host replaced by the line address; the stored
    // page URL keeps its value.
    void OnLineChanged(const QString& lineAddress);
    // The classroom browser view shows its browser page and reloads it.
    void ReloadClassroomView();

    // The reconnect tip the tool helper shows while the room is offline; not owned here (a child
    // of this page), none when null.
    MessageTips* GetReconnectTip() const { return m_reconnectTip; }
    void SetReconnectTip(MessageTips* tip) { m_reconnectTip = tip; }

    // The classroom URL after the line rule, with the board position appended.
    QString GetPageUrl() const { return m_pageUrl; }
    QString GetClassroomId() const { return m_classroomId; }
    QRect GetBoardRect() const { return m_boardRect; }
    // The JSON text last sent as "nativeDispatcherResult"; empty before the first node result.
    const std::string& GetLastNodeResult() const { return m_lastNodeResult; }

    PWRoomTitleBar* GetTitleBar() const { return m_titleBar; }
    PWCoursewareDisplay* GetCoursewareDisplay() const { return m_courseware; }
    // The classroom browser view inside the courseware display, or null.
    CefView* GetClassroomView() const;
    PWWorkOrderWidget* GetWorkOrderWidget() const { return m_workOrder; }
    PWNetStatusWidget* GetNetStatusWidget() const { return m_netStatus; }
    PWToastManager* GetToastManager() const { return m_toastManager; }
    PWTipsManager* GetTipsManager() const { return m_tipsManager; }
    PWEyeHelpWidget* GetEyeHelpWidget() const { return m_eyeHelp; }
    std::shared_ptr<ZRNativeRoomLayout> GetLayout() const { return m_layout; }
    std::shared_ptr<ZRNativeRoomFacade> GetFacade() const { return m_facade; }
    std::shared_ptr<CefJSBridge> GetPageBridge() const { return m_bridge; }
    std::shared_ptr<ZRRoomInfo> GetRoomInfo() const { return m_roomInfo; }
    // The single shot armed by "enterNativeRoom", or null.
    QTimer* GetCollectInfoTimer() const { return m_collectTimer; }

    // The eye-protection settings file: the program folder followed by "/eyeHelp.ini".
    static QString EyeHelpSettingsPath();

    // Line rule: when the URL's scheme and host differ from the line address, every occurrence
    // of them in the URL is replaced by it.
    static QString ApplyLine(const QString& url, const QString& lineAddress);

signals:
    void nativeRoomMin();
    void activeExit();

private slots:
    void onHelp();
    void onGetWorkOrderStatus();
    void onCustomClose();
    void onWorkOrderStatus(QList<int> status);
    void onNetStatusVisable(bool bVisable);
    void onWorkOrderSendStatus(bool bSuccess);
    void onCollectInfo();
    void sendEpResult2Web(int nodeType, QString nodeUrl, QString ipAdress, int delay);
    void sendJSCommand(QString eventName, QString eventValue);
    void onShowEyeHelpWidget(bool bShow);
    void onTipsButtonClicked(QString tipQueryId, bool leftBtn);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StartNodeSelection();
    void StopNodeSelection();
    void RegisterPageEvents();
    QString OnClientConfirm(ZRJSBridgeBaseEvent* event);

    PWRoomTitleBar* m_titleBar = nullptr;
    PWCoursewareDisplay* m_courseware = nullptr;
    PWWorkOrderWidget* m_workOrder = nullptr;
    QString m_pageUrl;
    QString m_classroomId;
    PWNetStatusWidget* m_netStatus = nullptr;
    PWToastManager* m_toastManager = nullptr;
    PWTipsManager* m_tipsManager = nullptr;
    MessageTips* m_reconnectTip = nullptr;
    PWEyeHelpWidget* m_eyeHelp = nullptr;
    int m_seatCount = 6;
    std::shared_ptr<ZRNativeRoomLayout> m_layout;
    std::shared_ptr<ZRNativeRoomFacade> m_facade;
    std::shared_ptr<CefJSBridge> m_bridge;
    std::vector<std::shared_ptr<ZRJSBridgeBaseEvent>> m_events;
    std::shared_ptr<ZRRoomInfo> m_roomInfo;
    QTimer* m_collectTimer = nullptr;
    std::unique_ptr<nodepick::ATNodeManager> m_nodeManager;
    std::string m_lastNodeResult;
    QRect m_boardRect;
};
