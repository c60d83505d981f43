// The flat C interface: argument checks, copies, and the hand-over to the GUI thread.
#include "cefkit/CefKit.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>
#include <cstring>
#include <functional>

#include "Engine.h"
#include "Library.h"
#include "SystemInfo.h"
#include "ketu/os/settings.h"

using cefkit::Engine;
using cefkit::Library;

namespace {

// Posted messages not yet handled on the GUI thread.
std::atomic<int> g_queuedPosts{0};

bool OnGuiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs the work on the GUI thread: now when called there, else queued in call order.
int OnGui(std::function<void(Engine*)> work) {
    Engine* engine = Library::Get().engine();
    if (!engine) return -1;
    if (OnGuiThread()) {
        work(engine);
    } else {
        QMetaObject::invokeMethod(
            engine, [engine, work = std::move(work)] { work(engine); }, Qt::QueuedConnection);
    }
    return 0;
}

std::string CopyName(const char* name) {
    return std::string(name, strnlen(name, CEFKIT_MESSAGE_NAME_SIZE - 1));
}

}  // namespace

extern "C" {

int CefKit_AppConfig(CefKit_AppConfigRecord config) {
    Library::Get().Configure(config);
    return 0;
}

int CefKit_AppRun(int, char**) {
    // The engine starts its own sub-process program: this process is never one of them.
    return -1;
}

int CefKit_GetOSFeature(int feature, char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    buffer[0] = '\0';
    if (feature != CEFKIT_FEATURE_GRAPHICS_VENDOR) return -1;
    return cefkit::CopyText(cefkit::GraphicsVendor(), buffer, size);
}

int CefKit_Settings(CefKit_Setting* settings, int count) {
    if (!settings || count <= 0) return 0;
    int found = 0;
    for (int i = 0; i < count; ++i) {
        CefKit_Setting& s = settings[i];
        const int size = s.size < 0                           ? 0
                         : s.size > CEFKIT_SETTING_VALUE_SIZE ? CEFKIT_SETTING_VALUE_SIZE
                                                              : s.size;
        if (size > 0) s.value[0] = '\0';
        if (s.operation != CEFKIT_SETTING_READ || !s.key || size == 0) continue;
        const std::string value = ketu::os::GetSetting(s.key, "");
        cefkit::CopyText(value, s.value, size);
        if (!value.empty()) ++found;
    }
    return found;
}

void CefKit_RegisterMessageHandler(CefKit_MessageHandler handler) {
    Library::Get().SetHandler(handler);
}

void CefKit_RunMessageLoop(void) {
    // Qt's event loop is the main loop; make the engine exist on the GUI thread now.
    if (OnGuiThread()) Library::Get().engine();
}

int CefKit_PostMessage(const CefKit_Message* message) {
    if (!message) return -1;
    cefkit::IncomingMessage copy;
    copy.type = message->type;
    copy.name = CopyName(message->name);
    if (message->data) copy.data = message->data;
    copy.number1 = message->number1;
    copy.number2 = message->number2;
    Engine* engine = Library::Get().engine();
    if (!engine) return -1;
    // Messages keep their order whichever thread posts them: on the GUI thread a message is
    // handled at once only when none is queued before it.
    if (g_queuedPosts.load(std::memory_order_acquire) == 0 && OnGuiThread()) {
        engine->HandlePosted(copy);
        return 0;
    }
    g_queuedPosts.fetch_add(1, std::memory_order_acq_rel);
    QMetaObject::invokeMethod(
        engine,
        [engine, copy = std::move(copy)] {
            g_queuedPosts.fetch_sub(1, std::memory_order_acq_rel);
            engine->HandlePosted(copy);
        },
        Qt::QueuedConnection);
    return 0;
}

int CefKit_CreateBrowser(CefKit_WindowHandle parent, int x, int y, int width, int height,
                         const char* url, ZRCefDelegate* delegate) {
    if (width < 0 || height < 0 || Library::Get().released()) return -1;
    if (!Library::Get().engine()) return -1;
    const QString address = QString::fromUtf8(url && *url ? url : "about:blank");
    const QRect rect(x, y, width, height);
    std::shared_ptr<cefkit::DelegateSlot> slot;
    const int id = Library::Get().ReserveBrowser(delegate, &slot);
    if (OnGuiThread()) {
        return Library::Get().engine()->CreateBrowser(id, slot, parent, rect, address) ? 0 : -1;
    }
    return OnGui([id, slot, parent, rect, address](Engine* engine) {
        engine->CreateBrowser(id, slot, parent, rect, address);
    });
}

int CefKit_LoadURL(int browserId, const char* url) {
    if (!url) return -1;
    const QString address = QString::fromUtf8(url);
    return OnGui([browserId, address](Engine* engine) { engine->LoadUrl(browserId, address); });
}

int CefKit_ResizeBrowser(int browserId, int x, int y, int width, int height) {
    if (width < 0 || height < 0) return -1;
    const QRect rect(x, y, width, height);
    return OnGui([browserId, rect](Engine* engine) { engine->Resize(browserId, rect); });
}

int CefKit_GoBack(int browserId) {
    return OnGui([browserId](Engine* engine) { engine->Navigate(browserId, 0); });
}

int CefKit_GoForward(int browserId) {
    return OnGui([browserId](Engine* engine) { engine->Navigate(browserId, 1); });
}

int CefKit_Refresh(int browserId) {
    return OnGui([browserId](Engine* engine) { engine->Navigate(browserId, 2); });
}

int CefKit_CloseBrowser(int browserId, int force) {
    // A forced close is the delegate's farewell: no call reaches it once this returns.
    if (force) Library::Get().DetachDelegate(browserId);
    return OnGui([browserId, force](Engine* engine) { engine->CloseBrowser(browserId, force); });
}

void CefKit_AppRelease(void) {
    Library::Get().Release();
}

}  // extern "C"
