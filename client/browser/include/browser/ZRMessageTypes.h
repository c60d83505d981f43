// Types of the browser messages. C: the client posts; L: the library delivers.
#pragma once

enum ZRMessageType {
    kMsgUpdateCheck = 2,        // C  update check
    kMsgUpdateAccepted = 3,     // C  the user accepted the update
    kMsgDownloadFailed = 4,     // C  download dialog ended without success
    kMsgDownloadSucceeded = 5,  // C  download succeeded
    kMsgUpdateDeclined = 6,     // C  update declined or not offered
    kMsgNewVersion = 7,         // L  data: JSON new-version record
    kMsgLatestVersion = 8,      // L  already the latest version
    kMsgUpdateProgress = 9,     // L  data: JSON progress record
    kMsgUpdateResult = 10,      // L  data: JSON result record
    kMsgAppClose = 11,          // L  the application is to close
    kMsgQuery = 12,             // L  name: query id; data: query text
    kMsgQueryCanceled = 13,     // L  name: query id
    kMsgQueryReply = 14,        // C  name: query id; data: reply; number1: 0 or -100
    kMsgRunScript = 15,         // C  name: target; data: script
    kMsgGetCookies = 16,        // C  name: URL
    kMsgSetCookies = 17,        // C  name: "http://" + host; data: JSON array of cookies
    kMsgDeleteCookies = 18,     // C  name: "http://" + host; data: JSON array of names
    kMsgCopyCookies = 19,       // C  name: source URL; data: target URL
    kMsgUnused20 = 20,
    kMsgCookies = 21,  // L  name: URL; data: JSON array of cookies
    kMsgUnused22 = 22,
    kMsgCookieEvent23 = 23,  // L  accepted by the cookie model, not consumed (23 to 26)
    kMsgCookieEvent26 = 26,
    kMsgScreenshot = 27,        // L  page asks for a screenshot file
    kMsgScreenImage = 28,       // L  page asks for raw screen image data
    kMsgOpenUrl = 29,           // L  data: URL for the system browser
    kMsgCallback = 30,          // C  name: target; data: callback name ":" data
    kMsgCallbackWithSize = 31,  // C  as 30; number1: byte size of the image data
    kMsgSystemInfoTimer = 32,   // L  number1: on/off
};

// Replies to a query whose handling failed.
constexpr int kQueryReplyFailed = -100;
