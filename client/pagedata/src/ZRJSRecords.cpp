/*
 * Fills the shared page records from JSON objects. Ids, roles and seat numbers go through the
 * tolerant GetJsonInt, while texts and flags use the JSON library's own conversions, which throw
 * on an unsuitable kind.
 */
#include "pagedata/ZRJSRecords.h"

#include <QDebug>

#include "pagedata/ZRJSPageData.h"

ZRJSUser::ZRJSUser(const Json::Value& value) {
    if (value.isNull()) return;
    qDebug() << "ZRJSUser::ZRJSUser()";
    videoRect = ZRJSReadRect(value, "x", "y", "width", "height");
    outerRect = ZRJSReadRect(value, "ox", "oy", "owidth", "oheight");
    uid = GetJsonInt(value, "uid");
    role = GetJsonInt(value, "role");
    username = value["username"].asString();
    microphone = value["microphone"].asBool();
    camera = value["camera"].asBool();
    seatNo = GetJsonInt(value, "seatNo");
}

ZRJSVideoLine::ZRJSVideoLine(const Json::Value& value) {
    if (value.isNull()) return;
    sdkType = value["sdkType"].asString();
    appid = value["appid"].asString();
    agoraToken = value["agoraToken"].asString();
    tencentSig = value["tencentSig"].asString();
    tencentMapKey = value["tencentMapKey"].asString();
}

ZRJSDeviceAction::ZRJSDeviceAction(const Json::Value& value) {
    if (value.isNull()) return;
    uid = GetJsonInt(value, "uid");
    role = GetJsonInt(value, "role");
    action = value["action"].asString();
    closed = action == "close";
}

ZRJSAudioMute::ZRJSAudioMute(const Json::Value& value) {
    if (value.isNull()) return;
    uid = GetJsonInt(value, "uid");
    // A missing "mute" reads as an empty text and so counts as muted, whereas a null element has
    // returned above and stays unmuted.
    muted = value["mute"].asString() != "open";
}

ZRJSOnlineState::ZRJSOnlineState(const Json::Value& value) {
    if (value.isNull()) return;
    uid = GetJsonInt(value, "uid");
    role = GetJsonInt(value, "role");
    online = value["online"].asBool();
}

ZRJSSyncMute::ZRJSSyncMute(const Json::Value& value) {
    if (value.isNull()) return;
    uid = GetJsonInt(value, "uid");
    // The number 1 and the text "1" both mute; a JSON true does not, since GetJsonInt gives 0 for
    // it.
    mute = GetJsonInt(value, "mute") == 1;
}
