/*
 * Joins the client, the dispatcher thread and the GUI-thread Engine in one process-wide object.
 * Configure puts the settings and the web engine's environment in place and should run before the
 * application object is made; engine() then creates the Engine on first use. Messages for the
 * client's handler and calls to browser delegates are queued on the dispatcher, so they run one at
 * a time and in order. The configuration, the slots and the engine pointer are guarded by mutex_,
 * while each slot's own mutex guards its delegate. Release takes everything down once, for good.
 */
#include "Library.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <sstream>
#include <vector>

#include "Engine.h"
#include "UpdateBridge.h"
#include "ketu/os/settings.h"

namespace cefkit {

namespace {

// Atomic because the GUI thread and the dispatcher both log.
std::atomic<int> g_logLevel{kLogWarning};

// Accepts 1 to 64 ASCII letters, digits, "_" or "$", with no digit in front: "$cef1" passes,
// "1cef" and the dotted "app.query" do not.
bool IsJsIdentifier(const char* text) {
    if (!text || !*text) return false;
    size_t length = 0;
    for (const char* p = text; *p; ++p, ++length) {
        const char c = *p;
        const bool letter =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && length > 0)) return false;
    }
    return length <= 64;
}

// Matches the switch alone or with a value: "--disable-gpu" is found in "--disable-gpu=1" but not
// in "--disable-gpu-compositing".
bool HasFlag(const std::vector<std::string>& flags, const std::string& name) {
    for (const auto& f : flags) {
        if (f == name || f.rfind(name + "=", 0) == 0) return true;
    }
    return false;
}

// Splits at whitespace. Null gives an empty list, which is what getenv returns for a variable that
// is not set.
std::vector<std::string> SplitFlags(const char* text) {
    std::vector<std::string> flags;
    std::istringstream in(text ? text : "");
    std::string flag;
    while (in >> flag) flags.push_back(flag);
    return flags;
}

// The engine reads its switches from the environment when the application starts; set them
// before that. The sandbox goes off only for root, which Chromium refuses to sandbox.
void PrepareEngineEnvironment() {
    const bool root = geteuid() == 0;
    std::vector<std::string> flags = SplitFlags(std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"));
    std::vector<std::string> kept;
    for (const auto& f : flags) {
        if (!root && (f == "--no-sandbox" || f == "--disable-sandbox")) {
            Log(kLogWarning, "ignoring " + f + ": the sandbox stays on for a non-root user");
            continue;
        }
        kept.push_back(f);
    }
    if (root) {
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    } else if (std::getenv("QTWEBENGINE_DISABLE_SANDBOX")) {
        Log(kLogWarning, "ignoring QTWEBENGINE_DISABLE_SANDBOX for a non-root user");
        unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    }
    // A closed network: no background traffic of the engine's own.
    for (const char* f : {"--disable-background-networking", "--disable-component-update",
                          "--disable-sync", "--no-first-run"}) {
        // A switch already given in the environment is left as it is, not repeated.
        if (!HasFlag(kept, f)) kept.push_back(f);
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen = platform && std::string(platform) == "offscreen";
    if (offscreen) {
        if (!HasFlag(kept, "--disable-gpu")) kept.push_back("--disable-gpu");
        if (!std::getenv("QT_QUICK_BACKEND")) setenv("QT_QUICK_BACKEND", "software", 1);
    }
    // The setting's switches come last and are added only where the list lacks them. They pass the
    // same sandbox rule as those from the environment.
    for (const auto& f : SplitFlags(ketu::os::GetSetting("cefkit.chromium_flags", "").c_str())) {
        if (!root && (f == "--no-sandbox" || f == "--disable-sandbox")) continue;
        if (!HasFlag(kept, f)) kept.push_back(f);
    }
    std::string joined;
    for (const auto& f : kept) joined += (joined.empty() ? "" : " ") + f;
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", joined.c_str(), 1);
}

}  // namespace

void SetLogLevel(int level) {
    g_logLevel.store(level);
}

bool LogEnabled(int level) {
    return level >= g_logLevel.load();
}

void Log(int level, const std::string& line) {
    if (!LogEnabled(level)) return;
    static const char* kNames[] = {"debug", "info", "warning", "error"};
    // The level is clamped to the four names: 7 prints as "error" and -2 as "debug".
    const char* name = kNames[level < 0 ? 0 : level > 3 ? 3 : level];
    std::fprintf(stderr, "cefkit %s: %s\n", name, line.c_str());
}

Library& Library::Get() {
    static Library* library = new Library;  // lives to the end of the process
    return *library;
}

Library::Library() = default;

void Library::Configure(const CefKit_AppConfigRecord& record) {
    Config config;
    config.persistentProfile = record.persistent_profile;
    config.persistSessionCookies = record.persist_session_cookies;
    config.pageActions = record.page_actions;
    config.localStorage = record.local_storage;
    config.logLevel = record.log_level;
    // A null name keeps the default silently; a name that cannot be used keeps it with a warning.
    if (IsJsIdentifier(record.query_function)) {
        config.queryFunction = record.query_function;
    } else if (record.query_function) {
        Log(kLogWarning, "query function name is not a script identifier; using cefQuery");
    }
    if (IsJsIdentifier(record.cancel_function)) {
        config.cancelFunction = record.cancel_function;
    } else if (record.cancel_function) {
        Log(kLogWarning, "cancel function name is not a script identifier; using cefQueryCancel");
    }
    // Compared after the defaults are in place, so this also catches a given name that equals the
    // other function's default.
    if (config.cancelFunction == config.queryFunction) {
        Log(kLogWarning, "query and cancel functions share a name; using the defaults");
        config.queryFunction = "cefQuery";
        config.cancelFunction = "cefQueryCancel";
    }
    // The warnings above still went by the previous level; the new one counts from here.
    SetLogLevel(config.logLevel);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        config_ = config;
    }
    if (QCoreApplication::instance()) {
        Log(kLogWarning,
            "configured after the application object exists: engine switches and "
            "the shared OpenGL contexts may come too late");
    } else {
        // Qt reads this attribute while the application object is constructed, so it has to be set
        // before that.
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        PrepareEngineEnvironment();
    }
    dispatcher_.Start();
}

Config Library::config() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
}

// The handler is looked up when a message runs, not when it is queued, so a new one also gets the
// messages still waiting. With null they are dropped.
void Library::SetHandler(CefKit_MessageHandler handler) {
    handler_.store(handler);
    dispatcher_.Start();
}

void Library::Deliver(IncomingMessage message) {
    // Kept aside because the message is moved into the task before the log line below needs its
    // type.
    const int type = message.type;
    const bool queued = dispatcher_.Post([this, m = std::move(message)]() mutable {
        CefKit_MessageHandler handler = handler_.load();
        if (!handler) {
            Log(kLogDebug, "no handler for message " + std::to_string(m.type));
            return;
        }
        CefKit_Message record{};
        record.type = m.type;
        // copy adds no terminator; the zero-initialised record supplies it, as the last byte is
        // never written. A longer name is cut.
        m.name.copy(record.name, CEFKIT_MESSAGE_NAME_SIZE - 1);
        // Points into the task's own message, so the handler may use it only until it returns. For
        // empty data it points at the terminating zero and is not null.
        record.data = &m.data[0];
        record.number1 = m.number1;
        record.number2 = m.number2;
        handler(&record);
    });
    if (!queued) {
        Log(kLogDebug, "dispatcher stopped; message " + std::to_string(type) + " dropped");
    }
}

void Library::CallDelegate(const std::shared_ptr<DelegateSlot>& slot,
                           std::function<void(ZRCefDelegate*)> call) {
    if (!slot) return;
    dispatcher_.Post([slot, call = std::move(call)] {
        // Held during the whole call, so DetachDelegate on another thread waits for it to finish.
        // The mutex is recursive so that a delegate can detach itself from inside its own
        // callback.
        std::lock_guard<std::recursive_mutex> lock(slot->mutex);
        if (slot->delegate) call(slot->delegate);
    });
}

// Blocks the caller until the delegate has answered on the dispatcher. It must not be called on
// the dispatcher thread, where the question would queue behind the task waiting for it. The
// fallback serves for a null slot, a stopped dispatcher or a detached delegate.
bool Library::AskDelegate(const std::shared_ptr<DelegateSlot>& slot,
                          std::function<bool(ZRCefDelegate*)> call, bool fallback) {
    if (!slot) return fallback;
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> future = answer->get_future();
    const bool queued = dispatcher_.Post([slot, call = std::move(call), answer, fallback] {
        bool result = fallback;
        {
            std::lock_guard<std::recursive_mutex> lock(slot->mutex);
            if (slot->delegate) result = call(slot->delegate);
        }
        answer->set_value(result);
    });
    if (!queued) return fallback;
    int waited = 0;
    // There is no time limit: a late answer is logged every two seconds (2, 4, 6) and still
    // awaited.
    while (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        waited += 2;
        Log(kLogWarning, "navigation decision late, waited " + std::to_string(waited) + " s");
    }
    return future.get();
}

int Library::ReserveBrowser(ZRCefDelegate* delegate, std::shared_ptr<DelegateSlot>* slot) {
    auto created = std::make_shared<DelegateSlot>();
    created->delegate = delegate;
    std::lock_guard<std::mutex> lock(mutex_);
    const int id = ++lastBrowserId_;
    // Registered before the browser itself exists, so DetachDelegate already works in between.
    slots_[id] = created;
    *slot = created;
    return id;
}

void Library::ForgetBrowser(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.erase(id);
}

// An id of -1 detaches all. Once this returns, no further call reaches the delegate through these
// slots.
void Library::DetachDelegate(int id) {
    // The slots are copied so that mutex_ is free before a slot's mutex is taken. A running
    // delegate call holds its slot and may enter the library, which needs mutex_; holding both
    // here could deadlock.
    std::vector<std::shared_ptr<DelegateSlot>> detach;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : slots_) {
            if (id == -1 || entry.first == id) detach.push_back(entry.second);
        }
    }
    for (auto& slot : detach) {
        std::lock_guard<std::recursive_mutex> lock(slot->mutex);
        slot->delegate = nullptr;
    }
}

Engine* Library::engine() {
    if (released_.load()) return nullptr;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!engine_) {
        dispatcher_.Start();
        // The engine copies the configuration, so a later Configure does not change an engine that
        // exists.
        engine_ = new Engine(config_);
        // A QObject belongs to the thread that creates it. The move is possible here because the
        // engine has no parent and makes its profile only later, on first need.
        if (engine_->thread() != app->thread()) engine_->moveToThread(app->thread());
    }
    return engine_;
}

void Library::Release() {
    if (released_.exchange(true)) return;
    Engine* engine = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        engine = engine_;
        engine_ = nullptr;
    }
    // Done before the engine shuts down, so the delegates get no calls from the teardown.
    DetachDelegate(-1);
    UpdateBridge::Get().Shutdown();
    if (engine) {
        if (QThread::currentThread() == engine->thread()) {
            engine->Shutdown();
            delete engine;
        } else {
            Log(kLogError, "released off the GUI thread; the browsers are left to the process end");
        }
    }
    // Last, because closing the browsers still queues cancellations of their pending queries, and
    // Stop runs what is queued before the thread ends.
    dispatcher_.Stop();
}

}  // namespace cefkit
