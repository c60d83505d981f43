// The page events the client understands, one class per name.
#pragma once

#include <QRect>
#include <memory>
#include <string>
#include <vector>

#include "bridge/ZRJSBridgeBaseEvent.h"
#include "pagedata/ZRJSRecords.h"

// Only shared pointers to these two types appear below, so a declaration is enough here. Code that
// looks inside a room or a card must include the full definition itself.
class ZRRoomInfo;
class ZRUserCardInfo;

// --- Events without data -------------------------------------------------------------------

class ZRJSQVLoginOutEvent : public ZRJSBridgeBaseEvent {
public:
    using ZRJSBridgeBaseEvent::ZRJSBridgeBaseEvent;
    // This text is the key under which CefJSBridge::RegisterEvent files the event, and the page's
    // query must match it exactly, case included. A query of just "QVLoginOut" has no colon, so
    // its name is the whole text and its data is empty.
    QString GetName() const override { return QStringLiteral("QVLoginOut"); }
};

// The class name and the page's name differ here. Listeners compare GetName(), so "returnToList"
// is the text to look for, and changing it cuts the page off from this event.
class ZRJSBackEvent : public ZRJSBridgeBaseEvent {
public:
    using ZRJSBridgeBaseEvent::ZRJSBridgeBaseEvent;
    QString GetName() const override { return QStringLiteral("returnToList"); }
};

class ZRJSShowHelpEvent : public ZRJSBridgeBaseEvent {
public:
    using ZRJSBridgeBaseEvent::ZRJSBridgeBaseEvent;
    QString GetName() const override { return QStringLiteral("showHelp"); }
};

class ZRJSReChooseEPEvent : public ZRJSBridgeBaseEvent {
public:
    using ZRJSBridgeBaseEvent::ZRJSBridgeBaseEvent;
    // Another name that does not follow from the class. It has to stay equal to what the page
    // sends, since the bridge finds the event by this string alone.
    QString GetName() const override { return QStringLiteral("restartChooseEpPoint"); }
};

class ZRJSCameraListEvent : public ZRJSBridgeBaseEvent {
public:
    using ZRJSBridgeBaseEvent::ZRJSBridgeBaseEvent;
    QString GetName() const override { return QStringLiteral("cameraList"); }
};

// Answers with the browser library's setting "version", read on each query.
class ZRJSQVVersionEvent : public ZRJSBridgeBaseEvent {
public:
    using ZRJSBridgeBaseEvent::ZRJSBridgeBaseEvent;
    QString GetName() const override { return QStringLiteral("getVersion"); }
    QString Handle(const QString& queryId, const QString& request, const QString& data) override;
};

// Answers with the fixed application version record.
class ZRJSAppEnvEvent : public ZRJSBridgeBaseEvent {
public:
    using ZRJSBridgeBaseEvent::ZRJSBridgeBaseEvent;
    QString GetName() const override { return QStringLiteral("getAppEnv"); }
    // The answer does not depend on the query, and Reply() is static, so the same text can be had
    // without creating an event or passing through the bridge.
    QString Handle(const QString& queryId, const QString& request, const QString& data) override;
    // {"vc":133385,"vn":"1.12.0","vs":"1.12.0"} and a line feed.
    static QString Reply();
};

// --- Room entry and users --------------------------------------------------------------------

class ZRJSEnterNativeRoomEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("enterNativeRoom"); }
    // Null until a query has filled it, so a listener has to test the pointer before use. A query
    // with empty data reads no fields and leaves the room of the query before it in place.
    std::shared_ptr<ZRRoomInfo> GetRoomInfo() const { return m_roomInfo; }

protected:
    // Runs only for a parsed, non-null root. A value of the wrong kind throws out of Handle, and
    // CefJSBridge::OnQuery then answers with the failure code, so the reader needs no error reply
    // of its own.
    void ReadFields(const Json::Value& root) override;

private:
    std::shared_ptr<ZRRoomInfo> m_roomInfo;
};

class ZRJSEnterRoomEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("enterRoom"); }
    // Returned by value, so a listener may keep the rectangle after the next query changes the
    // event.
    QRect GetOuterRect() const { return m_outerRect; }
    QRect GetVideoRect() const { return m_videoRect; }
    int GetUid() const { return m_uid; }
    int GetRole() const { return m_role; }
    // A reference into the event, which one object serves for every query of this name. Copy the
    // text if it is needed after the listener returns, because the next query may overwrite it.
    const std::string& GetChannel() const { return m_channel; }
    std::shared_ptr<ZRJSVideoLine> GetVideoLine() const { return m_videoLine; }
    // Grows with every query; never emptied.
    const std::vector<ZRJSUser>& GetUsers() const { return m_users; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    // A default QRect is the null rectangle, with width 0 and height 0. A listener can use
    // isNull() to tell that no area has been read yet.
    QRect m_outerRect;
    QRect m_videoRect;
    int m_uid = 0;
    int m_role = 0;
    std::string m_channel;
    std::shared_ptr<ZRJSVideoLine> m_videoLine;
    // ClearLists is not overridden for this list. Three users in one query and two in the next
    // therefore leave five entries, with the latest at the end if they are appended, so a listener
    // must not take the size for the number sent last.
    std::vector<ZRJSUser> m_users;
};

class ZRJSAddStudentEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("addStudent"); }
    // Null before the first query that fills it; afterwards it may still show the student of an
    // earlier query when the current one came with empty data.
    std::shared_ptr<ZRJSUser> GetUser() const { return m_user; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    std::shared_ptr<ZRJSUser> m_user;
};

class ZRJSChangeTeacherEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("changeTeacherVideo"); }
    // Follows the same rule as the student above: test for null, and do not take a non-null
    // pointer as proof that this query carried a user.
    std::shared_ptr<ZRJSUser> GetUser() const { return m_user; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    std::shared_ptr<ZRJSUser> m_user;
};

class ZRJSForceExitRoomEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("forceExitRoom"); }
    bool GetExitRoom() const { return m_exitRoom; }
    bool GetAlert() const { return m_alert; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    // Neither flag is reset between queries. Once true, a flag stays true until a later ReadFields
    // stores another value, so false is only certain to be the state before the first query.
    bool m_exitRoom = false;
    bool m_alert = false;
};

class ZRJSRoomStatusNotifyEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    // The page's name for the event, again unlike the class name. The action itself travels in the
    // data and is read with GetAction().
    QString GetName() const override { return QStringLiteral("classroomStatusUpdated"); }
    const std::string& GetAction() const { return m_action; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    std::string m_action;
};

// --- Prompts ---------------------------------------------------------------------------------

class ZRJSCacheAudiosEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("sendAudiosToClient"); }
    const std::vector<std::string>& GetSources() const { return m_sources; }

protected:
    // Makes each query replace the list instead of adding to it: two sources followed by one leave
    // one, not three. A query with empty data skips this step too, so the earlier list then stays.
    void ClearLists() override { m_sources.clear(); }
    void ReadFields(const Json::Value& root) override;

private:
    std::vector<std::string> m_sources;
};

class ZRJSClientConfirmEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("clientConfirm"); }
    // Both texts are in the local 8-bit encoding, so turn them into QString with fromLocal8Bit.
    // Reading them as UTF-8 would garble characters outside ASCII wherever the two encodings
    // differ.
    const std::string& GetText() const { return m_text; }                     // local code page
    const std::vector<std::string>& GetButtons() const { return m_buttons; }  // local code page

protected:
    // Empties the buttons but not the text, which keeps its value until ReadFields stores a new
    // one.
    void ClearLists() override { m_buttons.clear(); }
    void ReadFields(const Json::Value& root) override;

private:
    std::string m_text;
    std::vector<std::string> m_buttons;
};

class ZRJSClientTipsEvent : public ZRJSDataEvent {
public:
    // GetKind() returns a plain int that starts at 0, a value with no name here, so a switch over
    // these kinds needs a default branch.
    enum Kind { kSuccess = 1, kError = 2, kWarning = 3, kWaiting = 4, kChecked = 5 };
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("clientTips"); }
    const std::string& GetText() const { return m_text; }  // local code page
    int GetKind() const { return m_kind; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    std::string m_text;
    int m_kind = 0;
};

// The bridge holds this event's query; the listener answers it later with the button pressed.
class ZRJSClientToastEvent : public ZRJSDataEvent {
public:
    // The values are not contiguous: 3 and 4 have no name. Since kOther is 0 and the field also
    // starts at 0, "other" cannot be told from "nothing read yet".
    enum Kind { kOther = 0, kRefresh = 1, kDownGrade = 2, kCard = 5 };
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("clientToast"); }
    // Makes OnQuery drop the string the listener returns and keep the query open instead. The
    // listener must copy GetQueryId() for each toast, because the next toast overwrites it in this
    // same object, and later pass that copy to CefJSBridge::PostRetainedReply.
    bool IsRetain() const override { return true; }
    int GetDuration() const { return m_duration; }
    const std::string& GetTitle() const { return m_title; }                   // local code page
    const std::string& GetText() const { return m_text; }                     // local code page
    const std::vector<std::string>& GetButtons() const { return m_buttons; }  // local code page
    int GetKind() const { return m_kind; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    int m_duration = 0;
    std::string m_title;
    std::string m_text;
    // This class has no ClearLists, unlike ZRJSClientConfirmEvent, so emptying the buttons between
    // two toasts is left to ReadFields.
    std::vector<std::string> m_buttons;
    int m_kind = 0;
};

// --- Devices and media -----------------------------------------------------------------------

class ZRJSCameraEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("camera"); }
    // One query can carry several actions, so a listener has to walk the whole list. The reference
    // shows the next query's actions once that query is handled.
    const std::vector<ZRJSDeviceAction>& GetActions() const { return m_actions; }

protected:
    void ClearLists() override { m_actions.clear(); }
    void ReadFields(const Json::Value& root) override;

private:
    std::vector<ZRJSDeviceAction> m_actions;
};

class ZRJSMicrophoneEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("microphone"); }
    const std::vector<ZRJSDeviceAction>& GetActions() const { return m_actions; }

protected:
    // The microphone keeps its own list although the record type is the same as the camera's, so
    // clearing one never touches the other.
    void ClearLists() override { m_actions.clear(); }
    void ReadFields(const Json::Value& root) override;

private:
    std::vector<ZRJSDeviceAction> m_actions;
};

class ZRJSMoveCameraEvent : public ZRJSDataEvent {
public:
    // GetActionCode() returns one of these as an int. The field starts at 0, which equals kStart,
    // so an unknown action in the very first query reads as a start; look at GetAction() where
    // that matters.
    enum Action { kStart = 0, kMoving = 1, kEnd = 2 };
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("moveCamera"); }
    QRect GetOuterRect() const { return m_outerRect; }
    QRect GetVideoRect() const { return m_videoRect; }
    int GetUid() const { return m_uid; }
    int GetRole() const { return m_role; }
    const std::string& GetAction() const { return m_action; }
    // An unknown action keeps the previous query's code.
    int GetActionCode() const { return m_actionCode; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    QRect m_outerRect;
    QRect m_videoRect;
    int m_uid = 0;
    int m_role = 0;
    std::string m_action;
    int m_actionCode = 0;
};

class ZRJSResetCameraEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("resetCamera"); }
    bool GetAll() const { return m_all; }
    int GetUid() const { return m_uid; }
    int GetRole() const { return m_role; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    // These three fields carry over from query to query. A true from one reset stays in force
    // until a later ReadFields stores false.
    bool m_all = false;
    int m_uid = 0;
    int m_role = 0;
};

class ZRJSUserOnlineEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("updateOnlineUserList"); }
    const std::vector<ZRJSOnlineState>& GetStates() const { return m_states; }

protected:
    // Each non-empty query starts from an empty list. If its text parses to null, nothing is read
    // afterwards and the list stays empty.
    void ClearLists() override { m_states.clear(); }
    void ReadFields(const Json::Value& root) override;

private:
    std::vector<ZRJSOnlineState> m_states;
};

class ZRJSMixAudioEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("mixAudio"); }
    // The id is text here but a number in ZRJSMultiAudioEvent, so ids of the two events cannot be
    // compared without a conversion.
    const std::string& GetAudioId() const { return m_audioId; }
    const std::string& GetSource() const { return m_source; }
    const std::string& GetAction() const { return m_action; }
    int GetTime() const { return m_time; }
    bool GetRemotePlay() const { return m_remotePlay; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    std::string m_audioId;
    std::string m_source;
    std::string m_action;
    int m_time = 0;
    bool m_remotePlay = false;
};

class ZRJSMultiAudioEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("multiAudio"); }
    int GetAudioId() const { return m_audioId; }
    const std::string& GetSource() const { return m_source; }
    const std::string& GetAction() const { return m_action; }
    int GetLoop() const { return m_loop; }
    bool GetRemotePlay() const { return m_remotePlay; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    // Starts at 0, so an id of 0 does not show whether a query has been read.
    int m_audioId = 0;
    std::string m_source;
    std::string m_action;
    int m_loop = 0;
    bool m_remotePlay = false;
};

// --- Awards ----------------------------------------------------------------------------------

class ZRJSInitCardEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("initCard"); }
    const std::vector<std::shared_ptr<ZRUserCardInfo>>& GetCards() const { return m_cards; }

protected:
    // Drops only this event's shares of the cards. A listener that copied the shared pointers
    // keeps its cards alive, while one that kept a reference to the vector sees it emptied.
    void ClearLists() override { m_cards.clear(); }
    void ReadFields(const Json::Value& root) override;

private:
    std::vector<std::shared_ptr<ZRUserCardInfo>> m_cards;
};

class ZRJSSendCardEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("sendCard"); }
    const std::vector<std::shared_ptr<ZRUserCardInfo>>& GetCards() const { return m_cards; }

protected:
    // Same ownership as in ZRJSInitCardEvent, on a separate list: handling "sendCard" leaves the
    // cards of the last "initCard" as they were.
    void ClearLists() override { m_cards.clear(); }
    void ReadFields(const Json::Value& root) override;

private:
    std::vector<std::shared_ptr<ZRUserCardInfo>> m_cards;
};

// --- Classroom signals -----------------------------------------------------------------------

class ZRJSSignalDataSyncEvent : public ZRJSDataEvent {
public:
    // Kinds 1 to 3 have named meanings, and for 4 the listener turns to GetData(). The stored kind
    // starts at 0, which is none of them.
    enum Kind { kMicro = 1, kCamera = 2, kMouse = 3, kOther = 4 };
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("classroomToClient"); }
    int GetKind() const { return m_kind; }
    const std::vector<ZRJSSyncMute>& GetItems() const { return m_items; }
    // The whole "data" member, kept for kind 4.
    const Json::Value& GetData() const { return m_data; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    int m_kind = 0;
    // No ClearLists empties this list, so dropping the items of an earlier query is up to
    // ReadFields.
    std::vector<ZRJSSyncMute> m_items;
    // A default Json::Value is null, which is what GetData() shows until a query has stored
    // something.
    Json::Value m_data;
};

class ZRJDeviceLimitEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("downGrading"); }
    bool IsClosed() const { return m_closed; }
    bool IsOther() const { return m_other; }
    const std::string& GetAction() const { return m_action; }

protected:
    void ReadFields(const Json::Value& root) override;
    // The only override of this step among these events. It also runs when the query has no data,
    // and then works from the fields that the last parsed query left.
    void DeriveFields() override;

private:
    bool m_closed = false;
    bool m_other = false;
    std::string m_action;
};

class ZRCameraMoveStatusEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("cameraMoveStatus"); }
    // A flag despite its name, unlike the textual type in ZRJSTestDeviceEvent.
    bool GetType() const { return m_type; }
    const std::string& GetMessage() const { return m_message; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    bool m_type = false;
    std::string m_message;
};

class ZRJSMuteAudioEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("muteRemoteAudio"); }
    const std::vector<ZRJSAudioMute>& GetMutes() const { return m_mutes; }

protected:
    // Keeps mutes of an earlier query from being applied again along with the new ones.
    void ClearLists() override { m_mutes.clear(); }
    void ReadFields(const Json::Value& root) override;

private:
    std::vector<ZRJSAudioMute> m_mutes;
};

// --- Device check ----------------------------------------------------------------------------

// Reads "deviceId"; its subclasses give the name.
class ZRJSSelectDeviceEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    const std::string& GetDeviceId() const { return m_deviceId; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    std::string m_deviceId;
};

// GetName() is still pure virtual in the base, so only a named subclass like this can be created
// and registered. Another kind of device needs no more than its own name; reading and storage are
// inherited.
class ZRJSSelectCameraEvent : public ZRJSSelectDeviceEvent {
public:
    using ZRJSSelectDeviceEvent::ZRJSSelectDeviceEvent;
    QString GetName() const override { return QStringLiteral("selectCamera"); }
};

class ZRJSTestDeviceEvent : public ZRJSDataEvent {
public:
    using ZRJSDataEvent::ZRJSDataEvent;
    QString GetName() const override { return QStringLiteral("testDevice"); }
    const std::string& GetType() const { return m_type; }
    const std::string& GetAction() const { return m_action; }
    // A null rectangle until one has been read, so check it before placing anything there.
    QRect GetRect() const { return m_rect; }

protected:
    void ReadFields(const Json::Value& root) override;

private:
    std::string m_type;
    std::string m_action;
    QRect m_rect;
};
