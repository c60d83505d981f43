// The widget that hosts one browser of the browser library: creates and re-creates it inside a
// native child window, keeps it sized, shows the crash or no-network page in its place, owns the
// page bridge of that browser and carries out the page's action requests.
//
// The delegate operations run on the library's dispatcher thread; everything that touches
// widgets or the timer is queued to the GUI thread.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>

#include "cefkit/CefKit.h"

class CefJSBridge;
class CefWindow;
class CrashWidget;
class NetLoadErrorWidget;
class QStackedWidget;
class QTimer;

namespace metrics {
class SystemInfoSampler;
}

class CefView : public QWidget, public ZRCefDelegate {
    Q_OBJECT

public:
    CefView(const QString& url, const QRect& rect, QWidget* parent = nullptr);
    ~CefView() override;

    void CreateBrowser(const QString& url, const QRect& rect);
    void LoadURL(const QString& url);
    // Logical to device pixels by the primary screen's ratio (1 without a screen); width and
    // height measured inclusively.
    static QRect ToDevicePixels(const QRect& rect);

    int GetBrowserId() const { return m_browserId.load(); }
    std::shared_ptr<CefJSBridge> GetBridge() const { return m_bridge; }

    // ZRCefDelegate, on the library's thread.
    void OnBrowserCreated(int browserId) override;
    void OnBeforeClose(int browserId) override;
    void OnBrowserClosed(int browserId) override;
    void OnLoadFailed(int browserId, int64_t frameId, const char* url) override;
    void OnLoadEnd(int browserId, int64_t frameId, int httpStatus, const char* url) override;
    void OnLoadError(int browserId, int64_t frameId, const char* url) override;
    bool OnBeforeBrowse(int browserId, int navigationType, const char* url,
                        bool isMainFrame) override;
    void OnBrowserNeedRestart(int browserId, const char* url) override;
    void OnRenderProcessCrashed(int browserId, const char* url) override;
    void OnEnterClassRoom(int browserId, int roomType, const char* url) override;
    void OnExitClassRoom() override;
    void OnSetTitle(int browserId, const char* title) override;
    void OnSetFullScreen(int browserId, bool fullscreen) override;

signals:
    void signal_enterClass(QString url);
    void signal_networkLoadError(QString url);
    void signal_browserRenderCrashed(QString url);
    // Emitted on the library's thread; *reset = true cancels the navigation, so receivers that
    // set it must be connected directly.
    void signal_onBeforeBrowse(QString url, bool* reset);
    void signal_onSetTitle(int bid, QString title);
    void signal_onSetFullScreen(int bid, bool fullscreen);
    void signal_resizeBrowser();

public slots:
    void slot_browserGoBack();
    void slot_browserGoForward();
    void slot_browserReload();
    void slot_clearCache();
    void slot_slotsResize();
    void slot_browserShowLoadError(QString url);
    void slot_browserRenderCrashed(QString url);
    void slot_restartApp();
    void slot_KetuAction(int iId, QString strData);
    void slot_SystemInfo();

private slots:
    void onCrashReload();
    void onEnterClass(QString url);

private:
    class DelegateProxy;

    void Setup();
    void ShowBrowserPage();
    // The browser's place in its window, in logical pixels; readable on any thread.
    QRect BrowserRect() const;
    void UpdateBrowserRect();
    QString StoredUrl() const;
    // Forgets a browser that has gone, unless a newer one has taken its place.
    void ForgetBrowser(int browserId);
    void SaveScreenshot();
    void SendRawImage();
    void OpenExternal(const QString& text);

    std::unique_ptr<metrics::SystemInfoSampler> m_sampler;
    std::shared_ptr<DelegateProxy> m_delegate;
    mutable std::mutex m_stateMutex;  // the stored URL and the browser's rectangle
    QString m_url;
    QRect m_browserRect;
    std::atomic<int> m_browserId{0};
    std::atomic<int> m_navigationContext{0};
    CefWindow* m_cefWindow = nullptr;
    WId m_windowHandle = 0;
    QWidget* m_container = nullptr;
    CrashWidget* m_crashWidget = nullptr;
    NetLoadErrorWidget* m_netErrorWidget = nullptr;
    QStackedWidget* m_stack = nullptr;
    std::shared_ptr<CefJSBridge> m_bridge;
    QTimer* m_systemInfoTimer = nullptr;
};
