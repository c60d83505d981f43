// Process-wide state of the library: configuration, the message handler, the dispatcher
// thread, the delegates of the browsers and the GUI-thread engine.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Dispatcher.h"
#include "Log.h"
#include "cefkit/CefKit.h"

namespace cefkit {

class Engine;

struct Config {
    bool persistentProfile = true;
    bool persistSessionCookies = true;
    bool pageActions = true;
    bool localStorage = true;
    int logLevel = 2;  // warnings and errors
    std::string queryFunction = "cefQuery";
    std::string cancelFunction = "cefQueryCancel";
};

// The delegate of one browser. Calls run under the lock, so that detaching (force close)
// waits for a call in progress and no call starts after it.
struct DelegateSlot {
    std::recursive_mutex mutex;
    ZRCefDelegate* delegate = nullptr;
};

// One incoming message, owned until the handler has returned.
struct IncomingMessage {
    int type = 0;
    std::string name;
    std::string data;
    int number1 = 0;
    int number2 = 0;
};

class Library {
public:
    static Library& Get();

    void Configure(const CefKit_AppConfigRecord& record);
    Config config() const;

    void SetHandler(CefKit_MessageHandler handler);
    // Queues a message for the handler on the dispatcher thread.
    void Deliver(IncomingMessage message);
    // Queues a delegate operation; dropped when the delegate was detached by then.
    void CallDelegate(const std::shared_ptr<DelegateSlot>& slot,
                      std::function<void(ZRCefDelegate*)> call);
    // Runs a delegate operation and waits for its answer (OnBeforeBrowse). Answers fallback when
    // the dispatcher is not running or the delegate is gone.
    bool AskDelegate(const std::shared_ptr<DelegateSlot>& slot,
                     std::function<bool(ZRCefDelegate*)> call, bool fallback);
    bool OnDispatcherThread() const { return dispatcher_.IsCurrentThread(); }

    // Browser ids and their delegates; usable from any thread.
    int ReserveBrowser(ZRCefDelegate* delegate, std::shared_ptr<DelegateSlot>* slot);
    void ForgetBrowser(int id);
    // Detaches a browser's delegate (all with -1); waits for a call in progress.
    void DetachDelegate(int id);

    // The GUI-thread engine; created on first use once the Qt application exists. Null before
    // that and after release.
    Engine* engine();
    bool released() const { return released_.load(); }
    void Release();

private:
    Library();

    mutable std::mutex mutex_;
    Config config_;
    std::atomic<CefKit_MessageHandler> handler_{nullptr};
    Dispatcher dispatcher_;
    std::map<int, std::shared_ptr<DelegateSlot>> slots_;
    int lastBrowserId_ = 0;
    Engine* engine_ = nullptr;
    std::atomic<bool> released_{false};
};

}  // namespace cefkit
