/*
 * Runs the native side of a classroom: it keeps a node for each placed user and turns page events
 * and live kit events into commands for those nodes. OnEnterNativeRoom sets up the kit and the
 * award panel and places the first users; OnChangeUsers later adjusts the nodes to a new user
 * list. Page events come in through OnJSEvent and a table of handlers, kit events through a queued
 * signal. Commands from both go through DispatchCommand, which picks the receivers by uid, while
 * reports to the page leave through ZRNativeRoomContext.
 */
#include "liveroom/ZRNativeRoomFacade.h"

#include <QCoreApplication>
#include <QDebug>
#include <QWidget>
#include <algorithm>

#include "PwAudioCache/AudioCacheManager.h"
#include "bridge/ZRJSEvents.h"
#include "liveroom/ZRAgoraLiveKit.h"
#include "liveroom/ZRBaseCommand.h"
#include "liveroom/ZRNativeRoomContext.h"
#include "liveroom/ZRNativeRoomLayout.h"
#include "liveroom/ZRNativeRoomNode.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "liveroom/ZRUserManager.h"
#include "pagedata/ZRJSRecords.h"
#include "widgets/PWStarAndCardsTabWidget.h"

namespace {

// The JSON library's compact form: members in key order, a line feed at the end.
std::string CompactJson(const Json::Value& value) {
    // An empty indentation puts everything on one line: the camera error comes out as
    // {"code":-1,"msg":"","type":"camera"} plus the line feed.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value) + "\n";
}

// A cached copy of the page's audio when there is one, else its address.
std::string AudioPath(const std::string& source) {
    const std::string cached = ZRPW::PWAudioCacheManager::Instance().GetFilePath(source);
    return cached.empty() ? source : cached;
}

}  // namespace

ZRNativeRoomFacade::ZRNativeRoomFacade(QWidget* parent, std::shared_ptr<ZRNativeRoomLayout> layout)
    : m_layout(std::move(layout)), m_parent(parent) {
    // The keys must equal the names the page events carry; OnJSEvent ignores an event whose name
    // is not in this table.
    m_handlers = {
        {"camera", &ZRNativeRoomFacade::OnCamera},
        {"microphone", &ZRNativeRoomFacade::OnMicrophone},
        {"classroomToClient", &ZRNativeRoomFacade::OnClassroomToClient},
        {"updateOnlineUserList", &ZRNativeRoomFacade::OnUpdateOnlineUserList},
        {"moveCamera", &ZRNativeRoomFacade::OnMoveCamera},
        {"resetCamera", &ZRNativeRoomFacade::OnResetCamera},
        {"initCard", &ZRNativeRoomFacade::OnInitCard},
        {"sendCard", &ZRNativeRoomFacade::OnSendCard},
        {"mixAudio", &ZRNativeRoomFacade::OnMixAudio},
        {"multiAudio", &ZRNativeRoomFacade::OnMultiAudio},
        {"downGrading", &ZRNativeRoomFacade::OnDownGrading},
    };
}

ZRNativeRoomFacade::~ZRNativeRoomFacade() {
    // The order matters. Nodes stop while the kit is still alive, and they are released before it
    // because they were built with a raw pointer to it.
    StopAll();
    if (m_liveKit) disconnect(m_liveKit.get(), nullptr, this, nullptr);
    // The kit's events own their record; queued ones would be dropped with this object.
    m_closing = true;
    // Delivers the kit events still queued for this object at once. With m_closing set,
    // OnHandleLiveKitEvent just deletes them, so nothing is dispatched during teardown.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    m_handlers.clear();
    m_nodes.clear();
    m_liveKit.reset();
    m_layout.reset();
    m_roomInfo.reset();
}

QString ZRNativeRoomFacade::OnJSEvent(ZRJSBridgeBaseEvent* event) {
    if (!event) return QString();
    const auto it = m_handlers.find(event->GetName().toStdString());
    // The table is searched by name, but each handler also checks the event's type with a
    // dynamic_cast and does nothing on a mismatch.
    if (it != m_handlers.end()) (this->*(it->second))(event);
    return QString();
}

std::shared_ptr<ZRBaseLiveKit> ZRNativeRoomFacade::CreateLiveKit(uint32_t uid,
                                                                 const std::string& channelName) {
    return std::make_shared<ZRAgoraLiveKit>(uid, channelName);
}

void ZRNativeRoomFacade::OnEnterNativeRoom(std::shared_ptr<ZRRoomInfo> roomInfo) {
    // A room can be entered once: with m_roomInfo set, later calls return here, and new user lists
    // have to come through OnChangeUsers.
    if (!roomInfo || m_roomInfo || roomInfo->IsTencentLine()) return;
    // The own uid has to be known before the nodes are built, since ZRNRoomWindowNode compares
    // with it to decide what to show.
    ZRUserManager::Instance()->SetUid(uint32_t(roomInfo->GetUserId()));
    m_liveKit = CreateLiveKit(uint32_t(roomInfo->GetUserId()), roomInfo->GetRoomId());
    if (m_liveKit) {
        const auto line = roomInfo->GetVideoLine();
        m_liveKit->Init(line ? line->appid : std::string(),
                        line ? line->agoraToken : std::string());
        // The queued connection runs the handler in the thread of this object, which also builds
        // the widgets, whatever thread the kit emits from. The event has to outlive the emit, so
        // the handler is the one that deletes it.
        connect(m_liveKit.get(), &ZRBaseLiveKit::signal_EventReceived, this,
                &ZRNativeRoomFacade::OnHandleLiveKitEvent, Qt::QueuedConnection);
    }
    m_awardPanel = new PWStarAndCardsTabWidget(m_parent);
    m_awardPanel->setGeometry(m_layout ? m_layout->GetExtraRect() : QRect());
    m_awardPanel->show();
    m_roomInfo = std::move(roomInfo);
    PlaceUsers(false, nullptr);
}

void ZRNativeRoomFacade::OnChangeUsers(std::shared_ptr<ZRRoomInfo> roomInfo) {
    if (!roomInfo || roomInfo->IsTencentLine()) return;
    // The old list is kept for PlaceUsers to find who has left. It is null if no room was entered
    // before, and then no node is removed.
    std::shared_ptr<ZRRoomInfo> previous = std::move(m_roomInfo);
    m_roomInfo = std::move(roomInfo);
    PlaceUsers(true, previous);
}

void ZRNativeRoomFacade::PlaceUsers(bool announceOnline,
                                    const std::shared_ptr<ZRRoomInfo>& previous) {
    // The binary_search below relies on this list being in ascending order; in another order,
    // users who stayed could be taken for gone.
    const std::vector<uint32_t> uids = m_roomInfo->GetAllUids();
    if (previous) {
        for (uint32_t uid : previous->GetAllUids()) {
            if (std::binary_search(uids.begin(), uids.end(), uid)) continue;
            const auto gone = std::find_if(m_nodes.begin(), m_nodes.end(), [uid](const auto& node) {
                return node->GetUid() == uid;
            });
            if (gone == m_nodes.end()) continue;
            (*gone)->StopLiveKit();
            // Those who left free their seats here, before newcomers are placed, so a seat can be
            // given out again in the same call.
            m_nodes.erase(gone);
        }
    }

    // Next seat to try, counted over the newcomers of this call. With seat 0 held and 1 and 2
    // free, the first newcomer skips to 1 and leaves the counter at 2 for the next one. A null
    // rectangle ends the search, so without a layout the loop does not run.
    int seat = 0;
    for (const ZRRoomUser& user : m_roomInfo->GetUsersTeacherFirst()) {
        if (FindNode(user.uid)) continue;
        QRect rect;
        if (user.role == ZRRoomUser::kTeacher) {
            rect = m_layout ? m_layout->GetCornerRect() : QRect();
            ZRNativeRoomContext::Instance()->m_teacherUid = user.uid;
        } else {
            // A seat still held by someone who stayed is skipped: a newcomer must not be drawn
            // over a classmate's (or the student's own) picture.
            rect = m_layout ? m_layout->GetSeatRect(seat) : QRect();
            while (!rect.isNull() && IsSeatHeld(rect)) rect = m_layout->GetSeatRect(++seat);
            ++seat;
            if (m_awardPanel) m_awardPanel->AddUserCards(user);
        }
        auto node = std::make_shared<ZRNativeRoomNode>(m_parent, m_liveKit.get(), user, rect);
        node->StartLiveKit();
        m_nodes.push_back(node);
        // The node has to be in m_nodes by now, as DispatchCommand looks it up there. On first
        // entry nobody is announced, and the kit's join events bring the users online.
        if (announceOnline) DispatchCommand(ZRLiveKitOnlineCommand(user.uid, true));
    }
}

bool ZRNativeRoomFacade::IsSeatHeld(const QRect& rect) const {
    return std::any_of(m_nodes.begin(), m_nodes.end(),
                       [&rect](const auto& node) { return node->GetSeatRect() == rect; });
}

std::shared_ptr<ZRNativeRoomNode> ZRNativeRoomFacade::FindNode(uint32_t uid) const {
    for (const auto& node : m_nodes) {
        if (node->GetUid() == uid) return node;
    }
    return nullptr;
}

void ZRNativeRoomFacade::DispatchCommand(const ZRBaseCommand& command) {
    // Uid 0 addresses all nodes. A uid without a node reaches no node, though the award panel
    // still gets the command.
    if (command.GetUid() == 0) {
        for (const auto& node : m_nodes) node->OnCommand(command);
    } else if (const auto node = FindNode(command.GetUid())) {
        node->OnCommand(command);
    }
    if (m_awardPanel) m_awardPanel->OnCommand(command);
}

void ZRNativeRoomFacade::SetVideoMode(int mode, bool silent) {
    DispatchCommand(ZRVideoModelCommand(mode));
    if (silent) return;
    // Mode 1 gives {"type":"videoType", "data": {"videoType":1}}.
    const QString text = QStringLiteral("{\"type\":\"%1\", \"data\": {\"videoType\":%2}}")
                             .arg(QStringLiteral("videoType"))
                             .arg(mode);
    ZRNativeRoomContext::Instance()->SendJSEvent("clientToClassroom", text.toStdString());
}

void ZRNativeRoomFacade::StopAll() {
    for (const auto& node : m_nodes) node->StopLiveKit();
}

std::vector<ZRDeviceInfo> ZRNativeRoomFacade::GetDeviceList(int deviceType) {
    return m_liveKit ? m_liveKit->GetDeviceList(deviceType) : std::vector<ZRDeviceInfo>();
}

bool ZRNativeRoomFacade::SetDevice(const ZRDeviceInfo& device) {
    return m_liveKit && m_liveKit->SetDevice(device);
}

std::vector<ZRRoomUser> ZRNativeRoomFacade::GetUsersTeacherFirst() const {
    return m_roomInfo ? m_roomInfo->GetUsersTeacherFirst() : std::vector<ZRRoomUser>();
}

std::shared_ptr<ZRRoomUser> ZRNativeRoomFacade::FindRoomUser(uint32_t uid) const {
    return m_roomInfo ? m_roomInfo->FindRoomUser(uid) : nullptr;
}

// Takes ownership of the event: a case must leave by break, not return, or the delete at the end
// is skipped.
void ZRNativeRoomFacade::OnHandleLiveKitEvent(ZRLiveKitEvent* event) {
    if (!event) return;
    if (m_closing) {
        delete event;
        return;
    }
    ZRNativeRoomContext* context = ZRNativeRoomContext::Instance();
    switch (event->type) {
        case ZRLiveKitEvent::kCameraCaptureError: {
            Json::Value error;
            error["type"] = "camera";
            error["msg"] = "";
            error["code"] = -1;
            context->SendJSEvent("error", CompactJson(error));
            break;
        }
        case ZRLiveKitEvent::kUserJoined:
        case ZRLiveKitEvent::kUserOffline:
            DispatchCommand(
                ZRLiveKitOnlineCommand(event->uid, event->type == ZRLiveKitEvent::kUserJoined));
            break;
        case ZRLiveKitEvent::kVolumeIndication: {
            // The page hears every tenth indication: enough for its speaking marks.
            static uint64_t s_volumeEvents = 0;
            // The counter starts at 0, so indications 0, 10, 20 and so on are reported. It is
            // static and runs on when a new facade is made. The nodes get the volumes of the
            // indications in between as well.
            const bool report = s_volumeEvents++ % 10 == 0;
            Json::Value speakers(Json::arrayValue);
            for (const auto& entry : event->volumes) {
                // Uid 0 in an indication means the local user. Left as it is, DispatchCommand
                // would take it as an address for all nodes.
                const uint32_t uid =
                    entry.first ? entry.first : ZRUserManager::Instance()->GetUid();
                DispatchCommand(ZRAudioVolumeCommand(uid, entry.second));
                if (!report) continue;
                Json::Value speaker;
                speaker["uid"] = Json::UInt(uid);
                speaker["volume"] = entry.second;
                speakers.append(speaker);
            }
            if (!speakers.empty()) {
                const std::string text = CompactJson(speakers);
                qDebug().noquote()
                    << "indicateAudio::strJsCommondBuffer" << QString::fromStdString(text);
                context->SendJSEvent("indicateAudio", text);
            }
            break;
        }
        case ZRLiveKitEvent::kRemoteVideoMuted:
            if (!event->muteFlags.empty()) {
                const auto& first = *event->muteFlags.begin();
                DispatchCommand(ZRLKVideoMutedCommand(first.first, first.second));
            }
            break;
        case ZRLiveKitEvent::kSystemQuality: {
            // A Json value takes members by name only if it is an object or null. Any other
            // payload is replaced by a null value, which turns into an object when the keys below
            // are written.
            Json::Value quality = event->payload.isObject() ? event->payload : Json::Value();
            for (const char* key : {"isOldDevice", "isLowVideo", "isWIFI", "isWLAN"})
                quality[key] = 0;
            context->SendJSEvent("classroomSystemQuality", CompactJson(quality));
            break;
        }
        default:
            break;
    }
    delete event;
}

// --- Page events ---------------------------------------------------------------------------

void ZRNativeRoomFacade::OnCamera(ZRJSBridgeBaseEvent* event) {
    auto* camera = dynamic_cast<ZRJSCameraEvent*>(event);
    if (!camera) return;
    for (const ZRJSDeviceAction& action : camera->GetActions()) {
        // Media type 3 is the camera, the value the frame and the device panel test for; a closed
        // device counts as muted.
        DispatchCommand(ZRLiveKitMuteCommand(uint32_t(action.uid), 3, action.closed));
    }
}

void ZRNativeRoomFacade::OnMicrophone(ZRJSBridgeBaseEvent* event) {
    auto* microphone = dynamic_cast<ZRJSMicrophoneEvent*>(event);
    if (!microphone) return;
    for (const ZRJSDeviceAction& action : microphone->GetActions()) {
        DispatchCommand(ZRLiveKitMuteCommand(uint32_t(action.uid), 2, action.closed));
    }
}

void ZRNativeRoomFacade::OnClassroomToClient(ZRJSBridgeBaseEvent* event) {
    auto* sync = dynamic_cast<ZRJSSignalDataSyncEvent*>(event);
    if (!sync) return;
    for (const ZRJSSyncMute& item : sync->GetItems()) {
        const auto uid = uint32_t(item.uid);
        switch (sync->GetKind()) {
            case ZRJSSignalDataSyncEvent::kMicro:
                DispatchCommand(ZRLiveKitMuteCommand(uid, 2, item.mute));
                break;
            case ZRJSSignalDataSyncEvent::kCamera:
                DispatchCommand(ZRLiveKitMuteCommand(uid, 3, item.mute));
                break;
            case ZRJSSignalDataSyncEvent::kMouse:
                DispatchCommand(ZRMouseCommand(uid, item.mute));
                break;
            default:
                // The kind belongs to the whole event, so an unknown one ends the loop at once.
                return;
        }
    }
}

void ZRNativeRoomFacade::OnUpdateOnlineUserList(ZRJSBridgeBaseEvent* event) {
    auto* online = dynamic_cast<ZRJSUserOnlineEvent*>(event);
    if (!online) return;
    for (const ZRJSOnlineState& state : online->GetStates()) {
        DispatchCommand(ZRSignalOnlineCommand(uint32_t(state.uid), state.online));
    }
}

void ZRNativeRoomFacade::OnMoveCamera(ZRJSBridgeBaseEvent* event) {
    auto* move = dynamic_cast<ZRJSMoveCameraEvent*>(event);
    if (!move) return;
    const auto uid = uint32_t(move->GetUid());
    // Without this check a uid that has no node would still reach the award panel, and 0 would go
    // to all nodes.
    if (!FindNode(uid)) return;
    DispatchCommand(ZRMovePosCommand(uid, move->GetActionCode(), move->GetVideoRect()));
}

void ZRNativeRoomFacade::OnResetCamera(ZRJSBridgeBaseEvent* event) {
    auto* reset = dynamic_cast<ZRJSResetCameraEvent*>(event);
    if (!reset) return;
    // Going back is sent as a move that ends at the seat rectangle, so the nodes need no separate
    // reset command.
    if (reset->GetAll()) {
        // A copy: a command's receivers must not see the list change under them.
        const auto nodes = m_nodes;
        for (const auto& node : nodes) {
            DispatchCommand(
                ZRMovePosCommand(node->GetUid(), ZRJSMoveCameraEvent::kEnd, node->GetSeatRect()));
        }
    } else if (const auto node = FindNode(uint32_t(reset->GetUid()))) {
        DispatchCommand(
            ZRMovePosCommand(node->GetUid(), ZRJSMoveCameraEvent::kEnd, node->GetSeatRect()));
    }
}

void ZRNativeRoomFacade::OnInitCard(ZRJSBridgeBaseEvent* event) {
    auto* cards = dynamic_cast<ZRJSInitCardEvent*>(event);
    if (!cards) return;
    // The flag is false because these records set the current points; ZRNRoomWindowNode plays a
    // card only if IsAward() holds, as for the records of OnSendCard.
    for (const auto& record : cards->GetCards()) DispatchCommand(ZRSendStarCommand(record, false));
}

void ZRNativeRoomFacade::OnSendCard(ZRJSBridgeBaseEvent* event) {
    auto* cards = dynamic_cast<ZRJSSendCardEvent*>(event);
    if (!cards) return;
    for (const auto& record : cards->GetCards()) DispatchCommand(ZRSendStarCommand(record, true));
}

void ZRNativeRoomFacade::OnMixAudio(ZRJSBridgeBaseEvent* event) {
    auto* mix = dynamic_cast<ZRJSMixAudioEvent*>(event);
    if (!mix || mix->GetRemotePlay() || !m_liveKit) return;
    if (mix->GetAction() == "play") {
        m_liveKit->StartAudioPlayout(AudioPath(mix->GetSource()), true, mix->GetTime());
    } else if (mix->GetAction() == "pause") {
        m_liveKit->PauseAudioPlayout();
    } else {
        // Anything but play and pause stops the playback, unlike OnMultiAudio, which ignores
        // actions it does not know.
        m_liveKit->StopAudioPlayout();
    }
}

void ZRNativeRoomFacade::OnMultiAudio(ZRJSBridgeBaseEvent* event) {
    auto* multi = dynamic_cast<ZRJSMultiAudioEvent*>(event);
    if (!multi || multi->GetRemotePlay() || !m_liveKit) return;
    if (multi->GetAction() == "play") {
        m_liveKit->PlayEffect(multi->GetAudioId(), AudioPath(multi->GetSource()), multi->GetLoop(),
                              false);
    } else if (multi->GetAction() == "stop") {
        // Id 0 stands for all effects, so it cannot be used to stop a single one.
        if (multi->GetAudioId() != 0) {
            m_liveKit->StopEffect(multi->GetAudioId());
        } else {
            m_liveKit->StopAllEffects();
        }
    }
}

void ZRNativeRoomFacade::OnDownGrading(ZRJSBridgeBaseEvent* event) {
    auto* limit = dynamic_cast<ZRJDeviceLimitEvent*>(event);
    if (!limit) return;
    const std::string& action = limit->GetAction();
    // "close" gives 1, "open" gives 0 and any other action gives 2; 1 is the value the frame
    // widget knows as the minimal mode.
    const int mode = action == "close" ? 1 : action == "open" ? 0 : 2;
    ZRNativeRoomToolHelper::Instance()->SetVideoMode(mode, true);
}
