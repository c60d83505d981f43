/*
 * Runs a browser inside a native child window and swaps in another page when it fails.
 * CreateBrowser only asks the library for a browser; its id arrives later through
 * OnBrowserCreated. Library callbacks pass through the proxy under its mutex, update the id and
 * the bridge, then emit signals or queue lambdas so that slots on the GUI thread switch pages,
 * resize or replace the browser. The id is atomic, with 0 for no browser, while the URL and the
 * rectangle are shared under m_stateMutex.
 */
#include "view/CefView.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImage>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <vector>

#include "bridge/CefJSBridge.h"
#include "browser/ZRCefAppHelper.h"
#include "metrics/SystemInfoSampler.h"
#include "view/CefWindow.h"
#include "view/CrashWidget.h"
#include "view/DevicePixels.h"
#include "view/NetLoadErrorWidget.h"
#include "view/RestartFlags.h"
#include "view/ViewResources.h"

// What the browser library holds as the delegate of this view's browsers. Browsers closed
// without force, or still being created, may call after the view has gone: the proxy outlives
// the view and drops those calls (a browser born after that is closed at once).
class CefView::DelegateProxy : public ZRCefDelegate {
public:
    explicit DelegateProxy(CefView* view) : m_view(view) {}

    // Taking the mutex waits for a call still running on another thread, so once this returns no
    // forwarded call can reach the view.
    void Detach() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_view = nullptr;
    }

    // Does not use Forward, because here there is work to do even when the view has gone.
    void OnBrowserCreated(int id) override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_view)
            m_view->OnBrowserCreated(id);
        else
            CefKit_CloseBrowser(id, 1);
    }
    void OnBeforeClose(int id) override {
        Forward([&](CefView* v) { v->OnBeforeClose(id); });
    }
    void OnBrowserClosed(int id) override {
        Forward([&](CefView* v) { v->OnBrowserClosed(id); });
    }
    void OnLoadFailed(int id, int64_t frame, const char* url) override {
        Forward([&](CefView* v) { v->OnLoadFailed(id, frame, url); });
    }
    void OnLoadEnd(int id, int64_t frame, int status, const char* url) override {
        Forward([&](CefView* v) { v->OnLoadEnd(id, frame, status, url); });
    }
    void OnLoadError(int id, int64_t frame, const char* url) override {
        Forward([&](CefView* v) { v->OnLoadError(id, frame, url); });
    }
    bool OnBeforeBrowse(int id, int type, const char* url, bool main) override {
        // Stays false when the view has gone, so the navigation is then not cancelled.
        bool cancel = false;
        Forward([&](CefView* v) { cancel = v->OnBeforeBrowse(id, type, url, main); });
        return cancel;
    }
    void OnBrowserNeedRestart(int id, const char* url) override {
        Forward([&](CefView* v) { v->OnBrowserNeedRestart(id, url); });
    }
    void OnRenderProcessCrashed(int id, const char* url) override {
        Forward([&](CefView* v) { v->OnRenderProcessCrashed(id, url); });
    }
    void OnEnterClassRoom(int id, int type, const char* url) override {
        Forward([&](CefView* v) { v->OnEnterClassRoom(id, type, url); });
    }
    void OnExitClassRoom() override {
        Forward([&](CefView* v) { v->OnExitClassRoom(); });
    }
    void OnSetTitle(int id, const char* title) override {
        Forward([&](CefView* v) { v->OnSetTitle(id, title); });
    }
    void OnSetFullScreen(int id, bool fullscreen) override {
        Forward([&](CefView* v) { v->OnSetFullScreen(id, fullscreen); });
    }

private:
    // The lock is held for the whole call, not just the null check; otherwise the view could be
    // destroyed while the call is still inside it.
    template <typename F>
    void Forward(F&& call) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_view) call(m_view);
    }

    // Recursive, so that a callback arriving on the same thread while another is being forwarded
    // does not deadlock.
    std::recursive_mutex m_mutex;
    // Guarded by m_mutex; null once Detach has run.
    CefView* m_view;
};

namespace {

// Copies the text, so the result can be queued to another thread after the library's buffer has
// gone. Null becomes an empty string.
QString FromLibrary(const char* text) {
    return QString::fromUtf8(text ? text : "");
}

QMainWindow* FindMainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget)) return window;
    }
    return nullptr;
}

// The main window's area as its screen shows it; null without a main window or screen.
QPixmap GrabMainWindow() {
    QMainWindow* window = FindMainWindow();
    if (!window) return QPixmap();
    // A widget has no window handle until its native window exists; the primary screen stands in
    // then.
    QScreen* screen = window->windowHandle() ? window->windowHandle()->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return QPixmap();
    return screen->grabWindow(window->winId(), 0, 0, window->width(), window->height());
}

// As QApplication::closeAllWindows, but past the browsers' own widgets: they are top-level
// widgets whose native window is a child of ours, which QWindow::close refuses, and that refusal
// would end closeAllWindows at whichever came first.
void CloseAllWindows() {
    // Remembers what was already asked to close, so a window that accepts but stays visible is not
    // picked again for ever. Guarded pointers turn null when a window is deleted, so a new widget
    // at the same address is not taken for a tried one. The search restarts after each close
    // because closing one window may delete others.
    QList<QPointer<QWidget>> tried;
    for (;;) {
        QWidget* next = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!widget->isVisible() || widget->windowType() == Qt::Desktop ||
                widget->testAttribute(Qt::WA_DontShowOnScreen) || tried.contains(widget))
                continue;
            const QWindow* handle = widget->windowHandle();
            if (handle && handle->parent()) continue;
            next = widget;
            break;
        }
        if (!next) return;
        tried.append(next);
        // A window that refuses stops it, as it stops closeAllWindows.
        if (!next->close()) return;
    }
}

// Compares case-sensitively, so the caller passes the scheme in lower case.
bool IsSafeScheme(const QString& scheme) {
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

}  // namespace

CefView::CefView(const QString& url, const QRect& rect, QWidget* parent) : QWidget(parent) {
    view::InitResources();
    m_sampler = std::make_unique<metrics::SystemInfoSampler>();
    m_sampler->Init();
    // Setup comes before CreateBrowser, which needs the window handle and the delegate made there.
    Setup();
    CreateBrowser(url, rect);
    // Created but not started: entering a class room or action 32 starts it.
    m_systemInfoTimer = new QTimer(this);
    m_systemInfoTimer->setInterval(5000);
    connect(m_systemInfoTimer, &QTimer::timeout, this, &CefView::slot_SystemInfo);
}

CefView::~CefView() {
    // Must come first: the rest of the destructor takes apart what the callbacks use. The close
    // below may still call back, and the proxy then drops the call.
    m_delegate->Detach();
    const int id = m_browserId.load();
    if (id > 0) CefKit_CloseBrowser(id, 1);
    ZRCefAppHelper::Instance()->UnregisterFilter(m_bridge);
    m_sampler->Stop();
}

void CefView::Setup() {
    m_delegate = std::make_shared<DelegateProxy>(this);
    {
        // Proxies stay until the process ends: the library never tells when it lets go of one.
        static std::mutex mutex;
        // Allocated with new and never deleted, so no static destructor frees the proxies at exit
        // while the library may still hold raw pointers to them.
        static auto* kept = new std::vector<std::shared_ptr<DelegateProxy>>();
        std::lock_guard<std::mutex> lock(mutex);
        kept->push_back(m_delegate);
    }
    // These signals are emitted on the library's thread too. The default connection type compares
    // the emitting thread with the view's thread, so the slots are queued to the GUI thread in
    // that case.
    connect(this, &CefView::signal_resizeBrowser, this, &CefView::slot_slotsResize);
    connect(this, &CefView::signal_networkLoadError, this, &CefView::slot_browserShowLoadError);
    connect(this, &CefView::signal_browserRenderCrashed, this, &CefView::slot_browserRenderCrashed);
    connect(this, &CefView::signal_enterClass, this, &CefView::onEnterClass);

    m_bridge = std::make_shared<CefJSBridge>();
    ZRCefAppHelper::Instance()->RegisterFilter(m_bridge);

    m_cefWindow = new CefWindow();
    // The container takes ownership of the window, so m_cefWindow is never deleted by hand.
    m_container = QWidget::createWindowContainer(m_cefWindow, this);
    m_container->setObjectName(QStringLiteral("CefWindowContainer"));
    // winId forces the native window into being. The handle is kept so that CreateBrowser can run
    // on the library's thread without touching the window.
    m_windowHandle = m_cefWindow->winId();
    connect(m_cefWindow, &CefWindow::signalResize, this, &CefView::slot_slotsResize);
    // Queued even when emitted on the GUI thread, so the bridge's emitting call returns before a
    // screenshot or an external program is started.
    connect(m_bridge.get(), &CefJSBridge::KetuAction, this, &CefView::slot_KetuAction,
            Qt::QueuedConnection);

    m_crashWidget = new CrashWidget(this);
    m_netErrorWidget = new NetLoadErrorWidget(this);
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(m_container);
    m_stack->addWidget(m_crashWidget);
    m_stack->addWidget(m_netErrorWidget);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(m_stack, 0, 0);

    connect(m_crashWidget, &CrashWidget::signal_reloadBtnClicked, this, &CefView::onCrashReload);
    connect(m_netErrorWidget, &NetLoadErrorWidget::signal_refreshBtnClicked, this,
            &CefView::slot_browserReload);
    ShowBrowserPage();
}

// Called from the GUI thread and, for a restart, from the library's thread, hence the lock around
// the URL. The rectangle is in logical pixels and is converted here.
void CefView::CreateBrowser(const QString& url, const QRect& rect) {
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_url = url;
    }
    const QRect device = ToDevicePixels(rect);
    const QByteArray address = url.toUtf8();
    CefKit_CreateBrowser(m_windowHandle, device.x(), device.y(), device.width(), device.height(),
                         address.constData(), m_delegate.get());
}

void CefView::LoadURL(const QString& url) {
    ShowBrowserPage();
    const int id = m_browserId.load();
    if (id >= 1) {
        CefKit_LoadURL(id, url.toUtf8().constData());
    } else {
        CreateBrowser(StoredUrl(), BrowserRect());
    }
}

// Fractions are cut off: at a ratio of 1.5, a size of 801 x 601 becomes 1201 x 901.
QRect CefView::ToDevicePixels(const QRect& rect) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return view::ScaleToDevice(rect, screen ? screen->devicePixelRatio() : 1);
}

QString CefView::StoredUrl() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_url;
}

// The browser fills its window: a child window's own geometry is relative to the top level
// when its container is not native, so only the size is taken.
QRect CefView::BrowserRect() const {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_browserRect;
}

// Belongs on the GUI thread, since it reads the window's geometry; the copy it leaves is what
// other threads read through BrowserRect.
void CefView::UpdateBrowserRect() {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_browserRect = QRect(QPoint(0, 0), m_cefWindow->geometry().size());
}

void CefView::ShowBrowserPage() {
    m_stack->setCurrentWidget(m_container);
}

// The exchange clears the id only if it is still this browser's. If browser 5 reports its close
// after browser 6 was stored, 5 does not match 6 and both the view and the bridge keep 6. A second
// report for the same browser finds 0 and does nothing.
void CefView::ForgetBrowser(int browserId) {
    int expected = browserId;
    if (m_browserId.compare_exchange_strong(expected, 0)) m_bridge->SetBrowserId(0);
}

// ---- Delegate, on the library's thread ------------------------------------------------------

void CefView::OnBrowserCreated(int browserId) {
    // Stored before the signal, so the queued resize finds the new id. That resize gives the
    // browser the window's current size, which may have changed since creation was asked for.
    m_browserId.store(browserId);
    m_bridge->SetBrowserId(browserId);
    emit signal_resizeBrowser();
}

void CefView::OnBeforeClose(int browserId) {
    ForgetBrowser(browserId);
}

void CefView::OnBrowserClosed(int browserId) {
    ForgetBrowser(browserId);
}

void CefView::OnLoadFailed(int browserId, int64_t frameId, const char* url) {
    qDebug() << "browser " << browserId << " frame " << frameId << " load error url "
             << (url ? url : "");
}

void CefView::OnLoadEnd(int browserId, int64_t frameId, int httpStatus, const char* url) {
    // Info, not debug: this line is what watchers of the program wait on.
    qInfo() << browserId << frameId << httpStatus << " load end url " << (url ? url : "");
}

// Switches to the no-network page as well as logging; OnLoadFailed alone only logs.
void CefView::OnLoadError(int browserId, int64_t frameId, const char* url) {
    OnLoadFailed(browserId, frameId, url);
    emit signal_networkLoadError(FromLibrary(url));
}

bool CefView::OnBeforeBrowse(int browserId, int navigationType, const char* url, bool isMainFrame) {
    Q_UNUSED(browserId);
    Q_UNUSED(isMainFrame);
    qDebug() << "OnBeforeBrowse OnBeforeBrowse";
    m_navigationContext.store(navigationType);
    // The receivers get the address of this local, which is gone once the function returns; a
    // queued receiver would write to a dead variable. It stays false when no receiver sets it, and
    // the navigation goes on.
    bool reset = false;
    emit signal_onBeforeBrowse(FromLibrary(url), &reset);
    return reset;
}

// Replaces the browser straight from the library's thread: no widget is touched, and the size
// comes from the stored rectangle.
void CefView::OnBrowserNeedRestart(int browserId, const char* url) {
    CefKit_CloseBrowser(browserId, 0);
    m_browserId.store(0);
    m_bridge->SetBrowserId(0);
    qDebug() << browserId << " need restart";
    CreateBrowser(FromLibrary(url), BrowserRect());
}

// Leaves the view without a browser; a new one is made only when the crash page's button reaches
// onCrashReload.
void CefView::OnRenderProcessCrashed(int browserId, const char* url) {
    m_browserId.store(0);
    CefKit_CloseBrowser(browserId, 0);
    m_bridge->SetBrowserId(0);
    qDebug() << browserId << " crashed " << (url ? url : "");
    emit signal_browserRenderCrashed(FromLibrary(url));
}

void CefView::OnEnterClassRoom(int browserId, int roomType, const char* url) {
    Q_UNUSED(browserId);
    qDebug() << "roome type " << roomType << " class room url " << (url ? url : "");
    emit signal_enterClass(FromLibrary(url));
    // A QTimer may be started and stopped only on its own thread, so the work is queued there.
    // With the view as context, the call is dropped if the view is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_systemInfoTimer->stop();
            m_systemInfoTimer->start();
        },
        Qt::QueuedConnection);
}

void CefView::OnExitClassRoom() {
    qDebug() << "exit class room ";
    QMetaObject::invokeMethod(
        this, [this] { m_systemInfoTimer->stop(); }, Qt::QueuedConnection);
}

void CefView::OnSetTitle(int browserId, const char* title) {
    emit signal_onSetTitle(browserId, FromLibrary(title));
}

void CefView::OnSetFullScreen(int browserId, bool fullscreen) {
    emit signal_onSetFullScreen(browserId, fullscreen);
}

// ---- Slots, on the GUI thread ---------------------------------------------------------------

void CefView::slot_browserGoBack() {
    ShowBrowserPage();
    CefKit_GoBack(m_browserId.load());
}

void CefView::slot_browserGoForward() {
    ShowBrowserPage();
    CefKit_GoForward(m_browserId.load());
}

// Also serves the no-network page's button, so the browser page is brought back first; if the load
// fails again, OnLoadError switches away once more.
void CefView::slot_browserReload() {
    ShowBrowserPage();
    CefKit_Refresh(m_browserId.load());
}

void CefView::slot_clearCache() {
    // Set before the windows close, because closing the last one can end the event loop, after
    // which the flags are read.
    SetRestartFlags(kRestartRequested | kRestartClearCache);
    CloseAllWindows();
}

void CefView::slot_restartApp() {
    SetRestartFlags(kRestartRequested);
    CloseAllWindows();
}

void CefView::slot_slotsResize() {
    // Comes before the early returns, so a size change seen while another page is showing is kept
    // for the next browser.
    UpdateBrowserRect();
    if (m_stack->currentWidget() != m_container) return;
    if (m_cefWindow->width() <= 0 || m_cefWindow->height() <= 0) return;
    const QRect device = ToDevicePixels(BrowserRect());
    CefKit_ResizeBrowser(m_browserId.load(), device.x(), device.y(), device.width(),
                         device.height());
}

void CefView::slot_browserShowLoadError(QString url) {
    m_netErrorWidget->setProperty("url", url);
    m_stack->setCurrentWidget(m_netErrorWidget);
}

void CefView::slot_browserRenderCrashed(QString url) {
    // The URL is parked on the widget as a dynamic property, from which onCrashReload takes it.
    m_crashWidget->setProperty("url", url);
    m_stack->setCurrentWidget(m_crashWidget);
}

void CefView::onCrashReload() {
    const QString url = m_crashWidget->property("url").toString();
    qDebug().noquote() << "browser crash and reload url " << url;
    CreateBrowser(url, BrowserRect());
    ShowBrowserPage();
}

// Opens the class in a new browser instead of navigating the old one. The old one closes without
// force and may report late; ForgetBrowser then leaves the new id alone.
void CefView::onEnterClass(QString url) {
    const int id = m_browserId.load();
    if (id > 0) CefKit_CloseBrowser(id, 0);
    CreateBrowser(url, BrowserRect());
}

void CefView::slot_KetuAction(int iId, QString strData) {
    switch (iId) {
        case 27:
            SaveScreenshot();
            break;
        case 28:
            SendRawImage();
            break;
        case 29:
            OpenExternal(strData);
            break;
        case 32: {
            // "1" or any other nonzero number starts the timer; "0", empty text and text that is
            // not a number stop it.
            bool number = false;
            const int on = strData.toInt(&number);
            if (number && on != 0)
                m_systemInfoTimer->start();
            else
                m_systemInfoTimer->stop();
            break;
        }
        default:
            break;
    }
}

void CefView::slot_SystemInfo() {
    const std::string text = m_sampler->GetSystemInfoJson();
    if (m_bridge) m_bridge->SendCallback("systemInfoCallBack", text);
}

void CefView::SaveScreenshot() {
    const QPixmap shot = GrabMainWindow();
    if (shot.isNull()) return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) +
                           QStringLiteral("/KetuLumaro截图");
    // Also succeeds when the folder exists. Its result is not checked, as a missing folder shows
    // up as a failed save below.
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/KTLM") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")) +
                         QStringLiteral(".JPG");
    if (!shot.save(file, "JPG")) qWarning().noquote() << "screenshot not saved" << file;
}

void CefView::SendRawImage() {
    const QPixmap shot = GrabMainWindow();
    if (shot.isNull()) return;
    const QImage image = shot.toImage().convertToFormat(QImage::Format_RGB888);
    if (!m_bridge) return;
    // Taken from the image, not the window: on a scaled screen the grab holds device pixels.
    const int width = image.width();
    const int height = image.height();
    // Rows are packed without padding, while QImage aligns each to 4 bytes: at width 101 a row has
    // 303 bytes of pixels but takes 304 in the image. Hence the copy row by row.
    const int rowBytes = width * 3;
    QByteArray bytes;
    bytes.resize(rowBytes * height);
    for (int y = 0; y < height; ++y) {
        // Format_RGB888 keeps red, green, blue in that order.
        memcpy(bytes.data() + static_cast<qsizetype>(y) * rowBytes, image.constScanLine(y),
               rowBytes);
    }
    // Written to the current directory, replacing earlier content, and closed before the callback
    // goes out. The callback carries only the dimensions and the byte count, not the pixels.
    QFile marker(QStringLiteral("marker"));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        marker.write(bytes);
        marker.close();
    }
    const QString text = QString::asprintf("w:%d,h:%d,type:%d,error:%d", width, height, 1, 0);
    m_bridge->SendCallbackWithSize("imageDataCallBack", 0, width * height * 3, text.toStdString());
}

// Text without a scheme is refused too, since an empty scheme matches none of the allowed ones.
// The fallback passes the encoded URL as a single argument with no shell between, so its
// characters are not interpreted as a command.
void CefView::OpenExternal(const QString& text) {
    const QUrl url(text, QUrl::TolerantMode);
    // Only what a browser or a mail program opens: never local files or programs.
    if (!url.isValid() || !IsSafeScheme(url.scheme().toLower())) {
        qWarning().noquote() << "refused to open url" << text;
        return;
    }
    if (QDesktopServices::openUrl(url)) return;
    // Platforms without desktop services (offscreen) leave it to the desktop's own opener.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromUtf8(url.toEncoded())}))
        qWarning().noquote() << "could not open url" << text;
}
