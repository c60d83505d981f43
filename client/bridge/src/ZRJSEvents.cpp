/*
 * Turns queries from the web page into typed event objects and returns whatever the listener
 * answers. A data event parses the request as JSON, lets ReadFields copy the members it needs,
 * runs DeriveFields and ends in Answer, which passes the event itself to the listener. The fields
 * live in the event object and outlast the call, so a later query starts from what the earlier one
 * left. The version and environment events build their reply on the spot and involve no listener.
 */
#include "bridge/ZRJSEvents.h"

#include <QStringList>
#include <memory>

#include "browser/ZRCefAppHelper.h"
#include "liveroom/ZRRoomInfo.h"
#include "pagedata/ZRJSPageData.h"

// --- Base --------------------------------------------------------------------------------------

QString ZRJSBridgeBaseEvent::Handle(const QString& queryId, const QString& /*request*/,
                                    const QString& /*data*/) {
    return Answer(queryId);
}

QString ZRJSBridgeBaseEvent::Answer(const QString& queryId) {
    // The listener receives only this object, so the id has to be stored before the call for it to
    // be readable there.
    m_queryId = queryId;
    // Without a listener the page gets a null string, although the fields have already been
    // filled.
    if (!m_listener) return QString();
    return m_listener->OnJSEvent(this);
}

// An empty request skips clearing and parsing, so the listener sees the fields of the previous
// query again. With a request that does not parse, or that is JSON null, the lists have been
// cleared but ReadFields does not run, so the other fields keep their earlier values.
QString ZRJSDataEvent::Handle(const QString& queryId, const QString& request,
                              const QString& /*data*/) {
    if (!request.isEmpty()) {
        // This has to come before ReadFields, because the list helpers below append; without it a
        // repeated query could add its entries to the old ones.
        ClearLists();
        Json::Value root;
        if (ZRJSParseJson(request.toStdString(), &root) && !root.isNull()) ReadFields(root);
    }
    // Runs even when nothing was parsed, so derived flags match the current fields on each path to
    // the listener.
    DeriveFields();
    return Answer(queryId);
}

namespace {

// Anything but an array, including the null that a missing member reads as, adds nothing, so
// callers can pass an optional member unchecked.
void AppendLocalTexts(const Json::Value& list, std::vector<std::string>* texts) {
    if (!list.isArray()) return;
    for (const Json::Value& element : list) texts->push_back(ZRJSLocalText(element));
}

// Each element is handed to Item's constructor, so an item type needs one that takes a
// Json::Value. The helper does not clear the target.
template <class Item>
void AppendItems(const Json::Value& list, std::vector<Item>* items) {
    if (!list.isArray()) return;
    for (const Json::Value& element : list) items->emplace_back(element);
}

}  // namespace

// --- Events answering by themselves -------------------------------------------------------------

QString ZRJSQVVersionEvent::Handle(const QString&, const QString&, const QString&) {
    std::string version;
    ZRCefAppHelper::Instance()->GetCefSetting(0, "version", version);
    return QString::fromStdString(version);
}

// The code packs the three parts as major * 65536 + minor * 256 + patch: 2.9.9 gives 131072 + 2304
// + 9 = 133385. Minor and patch must stay below 256, or they would spill into the next higher
// part.
QString ZRJSAppEnvEvent::Reply() {
    // The page reads the packed code; it is the release "2.9.9".
    const QStringList parts = QStringLiteral("2.9.9").split('.');
    const int code = parts[0].toInt() * 65536 + parts[1].toInt() * 256 + parts[2].toInt();
    Json::Value env(Json::objectValue);
    env["vc"] = code;
    env["vn"] = "1.12.0";
    env["vs"] = "1.12.0";
    Json::StreamWriterBuilder writer;
    // An empty indentation makes the writer put the object on a single line; it adds no line end
    // of its own, hence the one appended below.
    writer["indentation"] = "";
    return QString::fromStdString(Json::writeString(writer, env) + "\n");
}

QString ZRJSAppEnvEvent::Handle(const QString&, const QString&, const QString&) {
    return Reply();
}

// --- Room entry and users ---------------------------------------------------------------------

void ZRJSEnterNativeRoomEvent::ReadFields(const Json::Value& root) {
    // A fresh object is filled first and published afterwards, so a holder of the previous room
    // info does not see it change.
    auto info = std::make_shared<ZRRoomInfo>();
    info->ParseRoomInfo(root);
    m_roomInfo = std::move(info);
}

void ZRJSEnterRoomEvent::ReadFields(const Json::Value& root) {
    // The outer rectangle comes from the members with the o prefix, the video rectangle from the
    // plain ones; both sit side by side in the same object.
    m_outerRect = ZRJSReadRect(root, "ox", "oy", "owidth", "oheight");
    m_videoRect = ZRJSReadRect(root, "x", "y", "width", "height");
    m_uid = GetJsonInt(root, "uid");
    m_role = GetJsonInt(root, "role");
    m_channel = root["channel"].asString();
    m_videoLine = std::make_shared<ZRJSVideoLine>(root["videoLine"]);
    AppendItems(root["users"], &m_users);
}

void ZRJSAddStudentEvent::ReadFields(const Json::Value& root) {
    m_user = std::make_shared<ZRJSUser>(root);
}

void ZRJSChangeTeacherEvent::ReadFields(const Json::Value& root) {
    m_user = std::make_shared<ZRJSUser>(root);
}

// A missing member reads as null, which converts to false, so both flags are off unless the page
// sets them.
void ZRJSForceExitRoomEvent::ReadFields(const Json::Value& root) {
    m_exitRoom = root["exitRoom"].asBool();
    m_alert = root["alert"].asBool();
}

void ZRJSRoomStatusNotifyEvent::ReadFields(const Json::Value& root) {
    m_action = root["action"].asString();
}

// --- Prompts ------------------------------------------------------------------------------------

void ZRJSCacheAudiosEvent::ReadFields(const Json::Value& root) {
    if (!root.isArray()) return;
    for (const Json::Value& element : root) {
        // Looking up src in a null entry would yield an empty string, so without this check each
        // null would add an empty source.
        if (element.isNull()) continue;
        m_sources.push_back(element["src"].asString());
    }
}

void ZRJSClientConfirmEvent::ReadFields(const Json::Value& root) {
    m_text = ZRJSLocalText(root["text"]);
    AppendLocalTexts(root["button"], &m_buttons);
}

void ZRJSClientTipsEvent::ReadFields(const Json::Value& root) {
    m_text = ZRJSLocalText(root["text"]);
    // A missing or unknown type ends up as kSuccess, so only the four names tested here change the
    // kind.
    const std::string type = root["type"].asString();
    if (type == "error")
        m_kind = kError;
    else if (type == "warning")
        m_kind = kWarning;
    else if (type == "waiting")
        m_kind = kWaiting;
    else if (type == "checked")
        m_kind = kChecked;
    else
        m_kind = kSuccess;
}

void ZRJSClientToastEvent::ReadFields(const Json::Value& root) {
    // The buttons are emptied only once the text parses: an unparsable query keeps them.
    m_buttons.clear();
    // A missing duration reads as 0.
    m_duration = root["duration"].asInt();
    m_text = ZRJSLocalText(root["text"]);
    m_title = ZRJSLocalText(root["title"]);
    const std::string type = root["type"].asString();
    if (type == "refresh")
        m_kind = kRefresh;
    else if (type == "downGrad")
        m_kind = kDownGrade;
    else if (type == "card")
        m_kind = kCard;
    else
        m_kind = kOther;
    AppendLocalTexts(root["button"], &m_buttons);
}

// --- Devices and media --------------------------------------------------------------------------

void ZRJSCameraEvent::ReadFields(const Json::Value& root) {
    // Here the request is itself the array, not an object holding one; any other JSON leaves the
    // list without new entries.
    AppendItems(root, &m_actions);
}

void ZRJSMicrophoneEvent::ReadFields(const Json::Value& root) {
    AppendItems(root, &m_actions);
}

void ZRJSMoveCameraEvent::ReadFields(const Json::Value& root) {
    m_outerRect = ZRJSReadRect(root, "ox", "oy", "owidth", "oheight");
    m_videoRect = ZRJSReadRect(root, "x", "y", "width", "height");
    m_uid = GetJsonInt(root, "uid");
    m_role = GetJsonInt(root, "role");
    // The text is kept next to the code derived from it, so a listener can use either one.
    m_action = root["action"].asString();
    if (m_action == "start")
        m_actionCode = kStart;
    else if (m_action == "moving")
        m_actionCode = kMoving;
    else if (m_action == "end")
        m_actionCode = kEnd;
}

void ZRJSResetCameraEvent::ReadFields(const Json::Value& root) {
    m_all = root["all"].asBool();
    m_uid = GetJsonInt(root, "uid");
    m_role = GetJsonInt(root, "role");
}

void ZRJSUserOnlineEvent::ReadFields(const Json::Value& root) {
    AppendItems(root, &m_states);
}

void ZRJSMixAudioEvent::ReadFields(const Json::Value& root) {
    m_audioId = root["audio_id"].asString();
    m_source = root["src"].asString();
    m_action = root["action"].asString();
    m_time = root["time"].asInt();
    m_remotePlay = root["isRemotePlay"].asBool();
}

void ZRJSMultiAudioEvent::ReadFields(const Json::Value& root) {
    m_audioId = root["audio_id"].asInt();
    m_source = root["src"].asString();
    m_action = root["action"].asString();
    m_loop = root["loop"].asInt();
    m_remotePlay = root["isRemotePlay"].asBool();
}

// --- Awards -------------------------------------------------------------------------------------

namespace {

// Each element gets its own card object, filled before it joins the list; the shared pointers let
// a listener keep cards after the list is cleared.
void ReadCards(const Json::Value& list, std::vector<std::shared_ptr<ZRUserCardInfo>>* cards) {
    if (!list.isArray()) return;
    for (const Json::Value& element : list) {
        auto card = std::make_shared<ZRUserCardInfo>();
        card->ParseUserCards(element);
        cards->push_back(std::move(card));
    }
}

}  // namespace

void ZRJSInitCardEvent::ReadFields(const Json::Value& root) {
    ReadCards(root, &m_cards);
}

// Differs from the initial cards only in where the array sits: under data here, at the top level
// there.
void ZRJSSendCardEvent::ReadFields(const Json::Value& root) {
    ReadCards(root["data"], &m_cards);
}

// --- Classroom signals --------------------------------------------------------------------------

void ZRJSSignalDataSyncEvent::ReadFields(const Json::Value& root) {
    const std::string type = root["type"].asString();
    if (type == "micro")
        m_kind = kMicro;
    else if (type == "camera")
        m_kind = kCamera;
    else if (type == "mouse")
        m_kind = kMouse;
    else
        m_kind = kOther;
    // Signals of an unknown type keep their data as raw JSON for the listener to interpret; it is
    // not read as mute items, whose layout is only expected for micro, camera and mouse.
    if (m_kind == kOther) {
        m_data = root["data"];
        return;
    }
    // Building a local list and moving it in replaces the old items instead of extending them, so
    // missing data gives an empty list.
    std::vector<ZRJSSyncMute> items;
    AppendItems(root["data"], &items);
    m_items = std::move(items);
}

void ZRJDeviceLimitEvent::ReadFields(const Json::Value& root) {
    m_action = root["action"].asString();
}

// The three outcomes are open (both flags false), close (m_closed) and anything else (m_other). An
// empty action, as after a request without one, therefore counts as other.
void ZRJDeviceLimitEvent::DeriveFields() {
    m_closed = m_action == "close";
    m_other = m_action != "open" && m_action != "close";
}

void ZRCameraMoveStatusEvent::ReadFields(const Json::Value& root) {
    m_type = root["type"].asBool();
    m_message = root["msg"].asString();
}

void ZRJSMuteAudioEvent::ReadFields(const Json::Value& root) {
    AppendItems(root, &m_mutes);
}

// --- Device check -------------------------------------------------------------------------------

void ZRJSSelectDeviceEvent::ReadFields(const Json::Value& root) {
    m_deviceId = root["deviceId"].asString();
}

void ZRJSTestDeviceEvent::ReadFields(const Json::Value& root) {
    m_type = root["type"].asString();
    m_action = root["action"].asString();
    const Json::Value& data = root["data"];
    // Only an object carries a rectangle; for an action sent without one, m_rect stays as it was.
    if (data.isObject()) m_rect = ZRJSReadRect(data, "x", "y", "width", "height");
}
