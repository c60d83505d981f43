// CefKit: the browser library of the client. A flat C interface over a real Chromium
// (QtWebEngine), plus the delegate interface through which the library reports on each browser.
//
// Threads: every call may be made from any thread once the Qt application object exists (the
// work is carried out on the GUI thread). Incoming messages and delegate operations are called
// one at a time on the library's dispatcher thread, never on the GUI thread; they must not block
// waiting for the GUI thread.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(CEFKIT_BUILDING)
#define CEFKIT_API __attribute__((visibility("default")))
#else
#define CEFKIT_API
#endif

#ifdef __cplusplus
#include <cstddef>
#endif

/* ---- Records -------------------------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

// Configuration handed to CefKit_AppConfig. The client passes four true flags, the number 2 and
// the names "cefQuery" and "cefQueryCancel".
typedef struct CefKit_AppConfigRecord {
    bool persistent_profile;       // keep cookies and cache on disk in the data folder
    bool persist_session_cookies;  // also keep cookies without an expiry date across runs
    bool page_actions;             // give pages the action object (window.cefKit)
    bool local_storage;            // pages may use localStorage and IndexedDB
    int log_level;  // lowest level logged on standard error: 0 debug, 1 info, 2 warning, 3 error
    const char* query_function;   // name of the page's query function; NULL or invalid = "cefQuery"
    const char* cancel_function;  // name of the cancel function; NULL or invalid = "cefQueryCancel"
} CefKit_AppConfigRecord;

// One settings request of CefKit_Settings.
enum { CEFKIT_SETTING_READ = 0 };
enum { CEFKIT_SETTING_VALUE_SIZE = 1024 };

typedef struct CefKit_Setting {
    int operation;                          // CEFKIT_SETTING_READ
    const char* key;                        // NUL-terminated
    char value[CEFKIT_SETTING_VALUE_SIZE];  // receives the value, NUL-terminated; "" when unset
    int size;  // usable bytes of value (at most CEFKIT_SETTING_VALUE_SIZE), terminator included
} CefKit_Setting;

// The browser message record, both directions. Fields and order as the client's message channel
// gives them; on 64-bit the data pointer is 8 bytes at offset 256 (272 bytes in all).
enum { CEFKIT_MESSAGE_NAME_SIZE = 250 };  // at most 249 characters and the terminator

typedef struct CefKit_Message {
    int32_t type;                         // CefKit_MessageType
    char name[CEFKIT_MESSAGE_NAME_SIZE];  // NUL-terminated
    char padding[2];
    char* data;  // NUL-terminated text (UTF-8 for JSON or page text); NULL reads as ""
    int32_t number1;
    int32_t number2;  // the sender's context tag; echoed in cookie answers
} CefKit_Message;

// Message types. C = the client posts it, L = the library delivers it to the handler.
typedef enum CefKit_MessageType {
    CEFKIT_MSG_UPDATE_CHECK = 2,               // C  ask the updater for a new version
    CEFKIT_MSG_UPDATE_ACCEPTED = 3,            // C  the user accepted the update
    CEFKIT_MSG_UPDATE_DOWNLOAD_FAILED = 4,     // C  the download dialog ended without success
    CEFKIT_MSG_UPDATE_DOWNLOAD_SUCCEEDED = 5,  // C  the download succeeded
    CEFKIT_MSG_UPDATE_DECLINED = 6,            // C  declined or not offered
    CEFKIT_MSG_UPDATE_NEW_VERSION = 7,         // L  data: JSON new-version record
    CEFKIT_MSG_UPDATE_LATEST = 8,              // L  already the latest version
    CEFKIT_MSG_UPDATE_PROGRESS = 9,            // L  data: JSON progress record
    CEFKIT_MSG_UPDATE_RESULT = 10,             // L  data: JSON result record
    CEFKIT_MSG_UPDATE_APP_CLOSE = 11,          // L  the application is to close
    CEFKIT_MSG_QUERY = 12,                     // L  name: query id, data: query text
    CEFKIT_MSG_QUERY_CANCELED = 13,            // L  name: query id
    CEFKIT_MSG_QUERY_REPLY = 14,               // C  name: query id, data: reply, number1: 0 = ok
    CEFKIT_MSG_RUN_SCRIPT = 15,                // C  name: target, data: script
    CEFKIT_MSG_COOKIE_GET = 16,                // C  name: URL
    CEFKIT_MSG_COOKIE_SET = 17,                // C  name: URL, data: JSON array of cookies
    CEFKIT_MSG_COOKIE_DELETE = 18,             // C  name: URL, data: JSON array of cookie names
    CEFKIT_MSG_COOKIE_COPY = 19,               // C  name: source URL, data: target URL
    CEFKIT_MSG_UNUSED_20 = 20,                 //    not used
    CEFKIT_MSG_COOKIE_VALUES = 21,             // L  name: URL, data: JSON array of cookies
    CEFKIT_MSG_UNUSED_22 = 22,                 //    not used
    CEFKIT_MSG_COOKIE_RESERVED_23 = 23,        // L  reserved for cookie notices (never sent)
    CEFKIT_MSG_COOKIE_RESERVED_24 = 24,        // L  reserved (never sent)
    CEFKIT_MSG_COOKIE_RESERVED_25 = 25,        // L  reserved (never sent)
    CEFKIT_MSG_COOKIE_RESERVED_26 = 26,        // L  reserved (never sent)
    CEFKIT_MSG_PAGE_SCREENSHOT = 27,           // L  the page asks for a screenshot file
    CEFKIT_MSG_PAGE_RAW_IMAGE = 28,            // L  the page asks for raw screen image data
    CEFKIT_MSG_PAGE_OPEN_URL = 29,             // L  data: URL to open in the system browser
    CEFKIT_MSG_PAGE_CALLBACK = 30,             // C  name: target, data: "function:text"
    CEFKIT_MSG_PAGE_CALLBACK_WITH_SIZE = 31,   // C  as 30; number1: byte size of the image data
    CEFKIT_MSG_SYSTEM_INFO_TIMER = 32          // L  number1: 1 on, 0 off
} CefKit_MessageType;

// Handler of incoming messages; the record is valid during the call only. Returns 0.
typedef int (*CefKit_MessageHandler)(const CefKit_Message* message);

// The window id of the Qt platform (QWindow::winId()).
typedef uintptr_t CefKit_WindowHandle;

// GetOSFeature: the graphics vendor in lower case ("ati", "nvidia", "intel", ...) or "".
enum { CEFKIT_FEATURE_GRAPHICS_VENDOR = 6 };

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
static_assert(sizeof(void*) != 8 || sizeof(CefKit_Message) == 272, "message record is 272 bytes");
static_assert(sizeof(void*) != 8 || offsetof(CefKit_Message, data) == 256,
              "data pointer at offset 256");
static_assert(offsetof(CefKit_Message, name) == 4, "name at offset 4");
static_assert(sizeof(void*) != 8 || offsetof(CefKit_Message, number1) == 264, "number1 at 264");
static_assert(sizeof(void*) != 8 || offsetof(CefKit_Message, number2) == 268, "number2 at 268");
#endif

/* ---- Delegate ------------------------------------------------------------------------------- */

#ifdef __cplusplus

// Navigation context passed to OnBeforeBrowse (the kind of navigation).
enum CefKit_NavigationType {
    CEFKIT_NAV_LINK_CLICKED = 0,
    CEFKIT_NAV_TYPED = 1,
    CEFKIT_NAV_FORM_SUBMITTED = 2,
    CEFKIT_NAV_BACK_FORWARD = 3,
    CEFKIT_NAV_RELOAD = 4,
    CEFKIT_NAV_OTHER = 5,
    CEFKIT_NAV_REDIRECT = 6
};

// The client's view of one browser. Called on the library's dispatcher thread. Texts are
// NUL-terminated UTF-8 and valid for the call only. Operations in slot order.
//
// The library never deletes a delegate, so the destructor is neither virtual nor public: the
// table starts with OnBrowserCreated. After CefKit_CloseBrowser(id, 1) returns, the delegate of
// that browser gets no further call; with force 0 it still gets OnBeforeClose and
// OnBrowserClosed.
class CEFKIT_API ZRCefDelegate {
public:
    virtual void OnBrowserCreated(int browserId) = 0;
    virtual void OnBeforeClose(int browserId) = 0;
    virtual void OnBrowserClosed(int browserId) = 0;
    // The main frame's load ended unsuccessfully without a network fault (aborted, refused).
    virtual void OnLoadFailed(int browserId, int64_t frameId, const char* url) = 0;
    // httpStatus: 200 for a committed page; the engine does not report the real status.
    virtual void OnLoadEnd(int browserId, int64_t frameId, int httpStatus, const char* url) = 0;
    // The main frame could not be loaded (network fault: refused, unreachable, name, time-out).
    virtual void OnLoadError(int browserId, int64_t frameId, const char* url) = 0;
    // Before a navigation of any frame; true refuses it. navigationType: CefKit_NavigationType.
    virtual bool OnBeforeBrowse(int browserId, int navigationType, const char* url,
                                bool isMainFrame) = 0;
    // The renderer was killed (by the system, out of memory, or ended normally while in use): a
    // new browser is expected to cure it.
    virtual void OnBrowserNeedRestart(int browserId, const char* url) = 0;
    // The renderer crashed or exited with an error.
    virtual void OnRenderProcessCrashed(int browserId, const char* url) = 0;
    virtual void OnEnterClassRoom(int browserId, int roomType, const char* url) = 0;
    virtual void OnExitClassRoom() = 0;
    virtual void OnSetTitle(int browserId, const char* title) = 0;
    virtual void OnSetFullScreen(int browserId, bool fullscreen) = 0;
    virtual void OnReserved1(int /*value*/) {}
    virtual void OnReserved2(int /*browserId*/, int /*value*/, const char* /*text*/) {}

protected:
    ~ZRCefDelegate() = default;
};

#else
typedef struct ZRCefDelegate ZRCefDelegate;
#endif

/* ---- Calls ---------------------------------------------------------------------------------- */

#ifdef __cplusplus
extern "C" {
#endif

// First call, before the Qt application object exists. Returns 0.
CEFKIT_API int CefKit_AppConfig(CefKit_AppConfigRecord config);

// 0 or more: this process was a browser sub-process and ends with that value. Always -1 here:
// the engine starts its own sub-process program.
CEFKIT_API int CefKit_AppRun(int argc, char** argv);

// Writes a NUL-terminated text into buffer (size bytes). Returns its length, or -1 for an
// unknown feature or a bad buffer (the buffer then holds "" when it has room).
CEFKIT_API int CefKit_GetOSFeature(int feature, char* buffer, int size);

// Answers count settings requests. Returns the number of keys that had a value.
CEFKIT_API int CefKit_Settings(CefKit_Setting* settings, int count);

// Registers the handler of incoming messages (NULL removes it).
CEFKIT_API void CefKit_RegisterMessageHandler(CefKit_MessageHandler handler);

// Returns at once: Qt's event loop is the main loop.
CEFKIT_API void CefKit_RunMessageLoop(void);

// Copies the record before it returns; the work is done later on the GUI thread.
// Returns 0, or -1 when the record is NULL or the library is not running.
CEFKIT_API int CefKit_PostMessage(const CefKit_Message* message);

// Puts a browser into the window with that handle, at the rectangle in device pixels. The URL
// is copied. The browser id (1, 2, ...) arrives later through OnBrowserCreated. Returns 0, or -1
// when the arguments are bad or (on the GUI thread) no window of this process has that handle.
CEFKIT_API int CefKit_CreateBrowser(CefKit_WindowHandle parent, int x, int y, int width, int height,
                                    const char* url, ZRCefDelegate* delegate);

CEFKIT_API int CefKit_LoadURL(int browserId, const char* url);
CEFKIT_API int CefKit_ResizeBrowser(int browserId, int x, int y, int width, int height);
CEFKIT_API int CefKit_GoBack(int browserId);
CEFKIT_API int CefKit_GoForward(int browserId);
CEFKIT_API int CefKit_Refresh(int browserId);

// Closes a browser; (-1, force) closes all. force 1: at once, and the delegate gets no further
// call; force 0: OnBeforeClose and OnBrowserClosed follow.
CEFKIT_API int CefKit_CloseBrowser(int browserId, int force);

// Last call, on the GUI thread after the event loop ended: closes every browser, stops the
// dispatcher and releases the browser profile.
CEFKIT_API void CefKit_AppRelease(void);

#ifdef __cplusplus
}  // extern "C"
#endif
