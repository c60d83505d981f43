// The room of the native classroom: owns the live kit, one node set per room user and the award
// panel; turns page events into room commands and live-kit events into commands and page events.
// Made by the page on "enterNativeRoom", destroyed with it. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "liveroom/ZRBaseLiveKit.h"
#include "liveroom/ZRRoomInfo.h"

class PWStarAndCardsTabWidget;
class QWidget;
class ZRBaseCommand;
class ZRJSBridgeBaseEvent;
class ZRNativeRoomLayout;
class ZRNativeRoomNode;

class ZRNativeRoomFacade : public QObject {
    Q_OBJECT

public:
    // Tiles and the award panel are made on `parent`.
    ZRNativeRoomFacade(QWidget* parent, std::shared_ptr<ZRNativeRoomLayout> layout);
    ~ZRNativeRoomFacade() override;

    // Runs the handler of the event's name; always answers the empty text.
    QString OnJSEvent(ZRJSBridgeBaseEvent* event);

    // Once per facade and never on a Tencent line: own uid, live kit, award panel, users.
    void OnEnterNativeRoom(std::shared_ptr<ZRRoomInfo> roomInfo);
    // Stores the description and places the users, announcing newcomers online.
    void OnChangeUsers(std::shared_ptr<ZRRoomInfo> roomInfo);

    // uid 0: every node; else that uid's node. Then the award panel.
    void DispatchCommand(const ZRBaseCommand& command);
    void SetVideoMode(int mode, bool silent);
    // Every node's live-kit stop.
    void StopAll();

    std::vector<ZRDeviceInfo> GetDeviceList(int deviceType);
    bool SetDevice(const ZRDeviceInfo& device);
    std::vector<ZRRoomUser> GetUsersTeacherFirst() const;
    std::shared_ptr<ZRRoomUser> FindRoomUser(uint32_t uid) const;

    // The node of that uid, or none.
    std::shared_ptr<ZRNativeRoomNode> FindNode(uint32_t uid) const;
    const std::vector<std::shared_ptr<ZRNativeRoomNode>>& GetNodes() const { return m_nodes; }
    std::shared_ptr<ZRBaseLiveKit> GetLiveKit() const { return m_liveKit; }
    std::shared_ptr<ZRRoomInfo> GetRoomInfo() const { return m_roomInfo; }
    PWStarAndCardsTabWidget* GetAwardPanel() const { return m_awardPanel; }

public slots:
    // Deletes the event.
    void OnHandleLiveKitEvent(ZRLiveKitEvent* event);

protected:
    // The media kit of the room; the engine's kit unless a subclass brings another.
    virtual std::shared_ptr<ZRBaseLiveKit> CreateLiveKit(uint32_t uid,
                                                         const std::string& channelName);

private:
    using Handler = void (ZRNativeRoomFacade::*)(ZRJSBridgeBaseEvent*);

    void StartLiveKit();
    void PlaceUsers(bool announceOnline, const std::shared_ptr<ZRRoomInfo>& previous);
    // Whether a node already sits at that seat.
    bool IsSeatHeld(const QRect& rect) const;

    void OnCamera(ZRJSBridgeBaseEvent* event);
    void OnMicrophone(ZRJSBridgeBaseEvent* event);
    void OnClassroomToClient(ZRJSBridgeBaseEvent* event);
    void OnUpdateOnlineUserList(ZRJSBridgeBaseEvent* event);
    void OnMoveCamera(ZRJSBridgeBaseEvent* event);
    void OnResetCamera(ZRJSBridgeBaseEvent* event);
    void OnInitCard(ZRJSBridgeBaseEvent* event);
    void OnSendCard(ZRJSBridgeBaseEvent* event);
    void OnMixAudio(ZRJSBridgeBaseEvent* event);
    void OnMultiAudio(ZRJSBridgeBaseEvent* event);
    void OnDownGrading(ZRJSBridgeBaseEvent* event);

    std::shared_ptr<ZRRoomInfo> m_roomInfo;
    std::shared_ptr<ZRNativeRoomLayout> m_layout;
    QWidget* m_parent;                                // not owned
    PWStarAndCardsTabWidget* m_awardPanel = nullptr;  // a child of m_parent
    std::shared_ptr<ZRBaseLiveKit> m_liveKit;
    std::vector<std::shared_ptr<ZRNativeRoomNode>> m_nodes;
    std::map<std::string, Handler> m_handlers;
    bool m_closing = false;  // events still queued to a facade that goes are only freed
};
