// Records that several page events share. Built from one JSON value; a null value leaves the
// defaults. A value of the wrong kind throws the JSON library's logic error.
#pragma once

#include <QRect>
#include <string>

#include "PwCommon/Json.h"

// One user as the classroom page describes it ("addStudent", "changeTeacherVideo", "enterRoom").
struct ZRJSUser {
    ZRJSUser() = default;
    explicit ZRJSUser(const Json::Value& value);

    int uid = 0;
    int role = 0;
    std::string username;  // UTF-8
    bool microphone = false;
    bool camera = false;
    QRect outerRect;  // "ox", "oy", "owidth", "oheight"
    QRect videoRect;  // "x", "y", "width", "height"
    int seatNo = 0;
};

// The media line of a room: which SDK and its credentials (all UTF-8).
struct ZRJSVideoLine {
    ZRJSVideoLine() = default;
    explicit ZRJSVideoLine(const Json::Value& value);

    std::string sdkType;
    std::string appid;
    std::string agoraToken;
    std::string tencentSig;
    std::string tencentMapKey;
};

// List items. A null element gives uid 0 and defaults.
struct ZRJSDeviceAction {
    ZRJSDeviceAction() = default;
    explicit ZRJSDeviceAction(const Json::Value& value);

    int uid = 0;
    int role = 0;
    std::string action;
    bool closed = false;  // action is exactly "close"
};

struct ZRJSAudioMute {
    ZRJSAudioMute() = default;
    explicit ZRJSAudioMute(const Json::Value& value);

    int uid = 0;
    bool muted = false;  // "mute" is anything but "open"
};

struct ZRJSOnlineState {
    ZRJSOnlineState() = default;
    explicit ZRJSOnlineState(const Json::Value& value);

    int uid = 0;
    int role = 0;
    bool online = false;
};

struct ZRJSSyncMute {
    ZRJSSyncMute() = default;
    explicit ZRJSSyncMute(const Json::Value& value);

    int uid = 0;
    bool mute = false;  // "mute" read as int equals 1
};
