/*
 * Connects the client to the browser library in both directions. Outgoing messages are pooled
 * records passed straight to the library. Incoming ones enter through OnCefMessage, are copied,
 * and are offered by Dispatch to the filters in order until one consumes them. One mutex covers
 * the filter list and the whole walk over it, while a per-thread flag tells calls made from inside
 * a filter apart from those of other threads. Start should follow the registration of filters that
 * must not miss early messages.
 */
#include "browser/ZRCefAppHelper.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "browser/ZRMessagePool.h"
#include "browser/ZRMessageRef.h"
#include "browser/ZRMessageTypes.h"
#include "browser/ZRMsgFilter.h"

namespace {

// The two enumerations are distinct types, so they are compared as integers; a renumbering on
// either side then stops the build for the pairs listed below.
constexpr bool Same(ZRMessageType ours, CefKit_MessageType theirs) {
    return static_cast<int>(ours) == static_cast<int>(theirs);
}

static_assert(Same(kMsgUpdateCheck, CEFKIT_MSG_UPDATE_CHECK) &&
                  Same(kMsgAppClose, CEFKIT_MSG_UPDATE_APP_CLOSE) &&
                  Same(kMsgQuery, CEFKIT_MSG_QUERY) &&
                  Same(kMsgQueryCanceled, CEFKIT_MSG_QUERY_CANCELED) &&
                  Same(kMsgQueryReply, CEFKIT_MSG_QUERY_REPLY) &&
                  Same(kMsgRunScript, CEFKIT_MSG_RUN_SCRIPT) &&
                  Same(kMsgGetCookies, CEFKIT_MSG_COOKIE_GET) &&
                  Same(kMsgCopyCookies, CEFKIT_MSG_COOKIE_COPY) &&
                  Same(kMsgCookies, CEFKIT_MSG_COOKIE_VALUES) &&
                  Same(kMsgScreenshot, CEFKIT_MSG_PAGE_SCREENSHOT) &&
                  Same(kMsgOpenUrl, CEFKIT_MSG_PAGE_OPEN_URL) &&
                  Same(kMsgCallbackWithSize, CEFKIT_MSG_PAGE_CALLBACK_WITH_SIZE) &&
                  Same(kMsgSystemInfoTimer, CEFKIT_MSG_SYSTEM_INFO_TIMER),
              "message numbers agree with the browser library");

}  // namespace

namespace {

// Set while this thread walks the filters (and so holds the mutex).
thread_local bool t_dispatching = false;

// Clearing the flag in a destructor also covers a filter that throws. A flag left set would make
// this thread skip the lock in later calls.
struct DispatchScope {
    DispatchScope() { t_dispatching = true; }
    ~DispatchScope() { t_dispatching = false; }
};

}  // namespace

// Function-local statics are destroyed in reverse order of completed construction. The pool is
// finished inside this constructor, hence before this object, and so is destroyed after it.
ZRCefAppHelper::ZRCefAppHelper() {
    // The pool must outlive us: messages may still be released while we go away.
    ZRMessagePool::Instance();
}

int ZRCefAppHelper::AppConfig() {
    CefKit_AppConfigRecord config{};
    config.persistent_profile = true;
    config.persist_session_cookies = true;
    config.page_actions = true;
    config.local_storage = true;
    config.log_level = 2;
    config.query_function = "cefQuery";
    config.cancel_function = "cefQueryCancel";
    CefKit_AppConfig(config);
    return 0;
}

int ZRCefAppHelper::AppRun(int argc, char** argv) {
    return CefKit_AppRun(argc, argv);
}

// The record starts zeroed, so a value the library leaves untouched comes back as an empty string.
// Forcing the last byte to zero bounds the copy at CEFKIT_SETTING_VALUE_SIZE - 1 characters. The
// key is only borrowed, for the duration of the call.
void ZRCefAppHelper::GetCefSetting(int operation, const std::string& key, std::string& value) {
    CefKit_Setting setting{};
    setting.operation = operation;
    setting.key = key.c_str();
    setting.size = CEFKIT_SETTING_VALUE_SIZE;
    CefKit_Settings(&setting, 1);
    setting.value[CEFKIT_SETTING_VALUE_SIZE - 1] = '\0';
    value = setting.value;
}

void ZRCefAppHelper::PostMessage(const std::shared_ptr<ZRMessageRef>& message) {
    if (!message || !message->GetRecord()) return;
    CefKit_PostMessage(message->GetRecord());
}

void ZRCefAppHelper::PostQueryReply(const std::string& queryId, const std::string& reply,
                                    int number1) {
    // The temporary reference lives until PostMessage returns, and its record then goes back to
    // the pool.
    PostMessage(ZRMessageRef::Create(kMsgQueryReply, queryId, reply, number1, 0));
}

// Registering the same filter twice gives it two entries, and it is offered a message twice if it
// does not consume it the first time.
void ZRCefAppHelper::RegisterFilter(const std::shared_ptr<ZRMsgFilter>& filter) {
    if (!filter) return;
    if (t_dispatching) {
        // Called from inside a filter: the mutex is ours already; apply once the message is done.
        m_pending.push_back({true, filter});
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_filters.push_back(filter);
}

void ZRCefAppHelper::UnregisterFilter(const std::shared_ptr<ZRMsgFilter>& filter) {
    if (!filter) return;
    if (t_dispatching) {
        m_pending.push_back({false, filter});
        return;
    }
    // Waits for a message being dispatched on another thread, so after the return the removed
    // filter is not in the middle of a call.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), filter), m_filters.end());
}

size_t ZRCefAppHelper::FilterCount() const {
    // The mutex is not recursive, so locking it here would block the thread on itself. Changes
    // still pending are not counted.
    if (t_dispatching) return m_filters.size();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filters.size();
}

// Needs the mutex held and the walk finished, since changing the vector would invalidate the
// loop's iterators. Changes apply in the order made: adding and then removing a filter during one
// message leaves it out.
void ZRCefAppHelper::ApplyPendingChanges() {
    for (PendingChange& change : m_pending) {
        if (change.add) {
            m_filters.push_back(std::move(change.filter));
        } else {
            m_filters.erase(std::remove(m_filters.begin(), m_filters.end(), change.filter),
                            m_filters.end());
        }
    }
    m_pending.clear();
}

void ZRCefAppHelper::Start() {
    // The handler goes in before the loop starts, so that no message arrives without a receiver.
    CefKit_RegisterMessageHandler(&ZRCefAppHelper::OnCefMessage);
    CefKit_RunMessageLoop();
}

int ZRCefAppHelper::Release() {
    CefKit_CloseBrowser(-1, 1);
    CefKit_AppRelease();
    return 0;
}

int ZRCefAppHelper::OnCefMessage(const CefKit_Message* message) {
    if (!message) return 0;
    // Nothing may unwind into the library's C code.
    try {
        // The filters get a deep copy, so one may keep the shared pointer after the library has
        // reclaimed its own record.
        const std::shared_ptr<ZRMessageRef> copy = ZRMessageRef::Create(message);
        Instance()->Dispatch(copy);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ZRCefAppHelper: message %d dropped: %s\n", message->type, e.what());
    } catch (...) {
        std::fprintf(stderr, "ZRCefAppHelper: message %d dropped\n", message->type);
    }
    return 0;
}

void ZRCefAppHelper::Dispatch(const std::shared_ptr<ZRMessageRef>& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    try {
        // Scoped to the try block: the flag is already cleared when pending changes are applied,
        // while the lock is still held.
        DispatchScope scope;
        const int type = message->GetType();
        for (const std::shared_ptr<ZRMsgFilter>& filter : m_filters) {
            if (filter->Accept(type) && filter->HandleMessage(message)) break;
        }
    } catch (...) {
        // A throwing filter ends the walk for this message, but changes requested up to then still
        // take effect before the exception reaches OnCefMessage.
        ApplyPendingChanges();
        throw;
    }
    ApplyPendingChanges();
}
