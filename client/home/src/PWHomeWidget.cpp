/*
 * Joins the title bar, the browser view and the login helper into the home page. A navigation
 * arrives in OnBeforeBrowse on the browser's thread, gets its cancel answer there and is then
 * queued to onBeforeBrowseImp on the widget's thread. That slot either replaces the page's state
 * object or starts a classroom entry, whose overlay stays up until a reply, a sign-out or the
 * timeout calls CloseLoading. A successful reply is queued on to showNativeRoom, which emits
 * enterRoom for the main window.
 */
#include "home/PWHomeWidget.h"

#include <QBoxLayout>
#include <QScreen>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

#include "bridge/CefJSBridge.h"
#include "bridge/ZRJSEvents.h"
#include "browser/ZRCefAppHelper.h"
#include "home/HomeNavigation.h"
#include "home/PWEnterRoomLoading.h"
#include "home/PWHomeTitleBar.h"
#include "home/PWMessageBox.h"
#include "home/ZRBaseState.h"
#include "home/ZRPWDeviceCheckState.h"
#include "ketu/os/settings.h"
#include "login/CCefCookieModel.h"
#include "login/ZRLoginQVHelper.h"
#include "view/CefView.h"

namespace {

// The entry request's own limit (see README), and a margin for the reply to arrive after it.
constexpr long long kDefaultLoginTimeoutMs = 15000;
constexpr long long kMinLoginTimeoutMs = 100;
constexpr long long kMaxLoginTimeoutMs = 600000;
constexpr int kLoadingMarginMs = 5000;

// The overlay has to outlast the request's own limit, or it would vanish before a late reply. With
// the default, 15000 + 5000 gives 20000 ms.
int LoadingTimeoutMs() {
    return static_cast<int>(ketu::os::GetIntSetting("login.timeout_ms", kDefaultLoginTimeoutMs,
                                                    kMinLoginTimeoutMs, kMaxLoginTimeoutMs)) +
           kLoadingMarginMs;
}

// A widget without a screen yields an empty rectangle instead of a null dereference.
QRect AvailableGeometry(const QWidget* widget) {
    const QScreen* screen = widget->screen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

PWHomeWidget::PWHomeWidget(QString startUrl, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PWHomeWidget"));
    resize(741, 431);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    m_titleBar = new PWHomeTitleBar(this);
    m_titleBar->setObjectName(QStringLiteral("titleWidget"));
    m_titleBar->setFixedHeight(38);
    layout->addWidget(m_titleBar);
    m_widgetCef = new QWidget(this);
    m_widgetCef->setObjectName(QStringLiteral("widgetCef"));
    auto* cefLayout = new QVBoxLayout(m_widgetCef);
    cefLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    cefLayout->setSpacing(0);
    cefLayout->setContentsMargins(0, 0, 0, 0);
    auto* viewRow = new QHBoxLayout;
    viewRow->setObjectName(QStringLiteral("horizontalLayout"));
    viewRow->setSpacing(0);
    cefLayout->addLayout(viewRow);
    layout->addWidget(m_widgetCef);

    m_view = new CefView(startUrl, AvailableGeometry(this), this);
    viewRow->addWidget(m_view);

    AttachView();
    ConnectTitleBar();

    m_cookieModel = std::make_shared<CCefCookieModel>();
    m_cookieModel->BuildHostList();
    ZRCefAppHelper::Instance()->RegisterFilter(m_cookieModel);

    // Fires once per start; starting it again for a later entry begins the wait afresh.
    m_loadingTimeout.setSingleShot(true);
    connect(&m_loadingTimeout, &QTimer::timeout, this, &PWHomeWidget::CloseLoading);
}

// The view, the login helper and the browser helper all hold links to this object or its cookie
// model, so they are cut before the members go away.
PWHomeWidget::~PWHomeWidget() {
    DetachView();
    ZRLoginQVHelper::Instance()->ClearListener();
    ZRCefAppHelper::Instance()->UnregisterFilter(m_cookieModel);
}

// The connection is direct because the handler answers through the cancel pointer, which must be
// written before the signal returns to the browser. A queued call would answer too late. The
// events are kept in members so that DetachView can unregister the same objects.
void PWHomeWidget::AttachView() {
    connect(m_view, &CefView::signal_onBeforeBrowse, this, &PWHomeWidget::OnBeforeBrowse,
            Qt::DirectConnection);
    m_versionEvent = std::make_shared<ZRJSQVVersionEvent>();
    m_loginOutEvent = std::make_shared<ZRJSQVLoginOutEvent>(this);
    if (const std::shared_ptr<CefJSBridge> bridge = m_view->GetBridge()) {
        bridge->RegisterEvent(m_versionEvent);
        bridge->RegisterEvent(m_loginOutEvent);
    }
}

void PWHomeWidget::DetachView() {
    disconnect(m_view, &CefView::signal_onBeforeBrowse, this, &PWHomeWidget::OnBeforeBrowse);
    if (const std::shared_ptr<CefJSBridge> bridge = m_view->GetBridge()) {
        bridge->UnregisterEvent(m_versionEvent);
        bridge->UnregisterEvent(m_loginOutEvent);
    }
}

void PWHomeWidget::ConnectTitleBar() {
    connect(m_titleBar, &PWHomeTitleBar::sigMin, this, &PWHomeWidget::homeWidgetMin);
    connect(m_titleBar, &PWHomeTitleBar::sigMax, this, &PWHomeWidget::homeWidgetMax);
    connect(m_titleBar, &PWHomeTitleBar::sigRestore, this, &PWHomeWidget::homeWidgetRestore);
    connect(m_titleBar, &PWHomeTitleBar::sigClose, this, &PWHomeWidget::homeWidgetClose);
    connect(m_titleBar, &PWHomeTitleBar::sigPrev, m_view, &CefView::slot_browserGoBack);
    connect(m_titleBar, &PWHomeTitleBar::sigNext, m_view, &CefView::slot_browserGoForward);
    connect(m_titleBar, &PWHomeTitleBar::sigClearCache, m_view, &CefView::slot_clearCache);
}

QString PWHomeWidget::GetCurrentUrl() const {
    return m_currentUrl;
}

// Runs on the browser library's thread, so it touches no widget and leaves the rest to the queued
// slot. The slot is invoked by name: renaming it or changing its parameter breaks the call at run
// time, not at compile time.
void PWHomeWidget::OnBeforeBrowse(QString url, bool* cancel) {
    const HomeNavigation decision =
        DecideHomeNavigation(url, ZRLoginQVHelper::Instance()->HasToken());
    if (decision.readCookies) m_cookieModel->ReadCookies(url.toStdString());
    if (cancel) *cancel = decision.cancel;
    if (decision.report) {
        QMetaObject::invokeMethod(this, "onBeforeBrowseImp", Qt::QueuedConnection,
                                  Q_ARG(QString, url));
    }
}

void PWHomeWidget::onBeforeBrowseImp(QString strUrl) {
    // The old state exits before a new one is built, so when a device-check page is reloaded the
    // first engine is released before the second starts.
    if (m_state) m_state->OnExitState();
    if (IsClassroomEntry(strUrl)) {
        EnterClassroom(strUrl);
        // Returns without touching m_currentUrl, which therefore keeps the page from which the
        // room was entered.
        return;
    }
    std::shared_ptr<ZRBaseState> state;
    if (IsDeviceCheckPage(strUrl)) {
        // Restore is switched off while the device-check page is shown and comes back with the
        // next ordinary page.
        m_titleBar->SetRestoreEnabled(false);
        state = std::make_shared<ZRPWDeviceCheckState>(m_view, strUrl.toStdString());
    } else {
        m_titleBar->SetRestoreEnabled(true);
        state = std::make_shared<ZRBaseState>(m_view, strUrl.toStdString());
    }
    // Replacing the pointer drops the previous state, and with it any camera window, before the
    // new state registers its events.
    m_state = state;
    m_currentUrl = strUrl;
    m_state->OnEnterState();
}

void PWHomeWidget::EnterClassroom(const QString& url) {
    // The query is split while still encoded and the values are decoded afterwards, so an escaped
    // separator stays inside its value: "unionId=a%26b" gives "a&b". A missing parameter gives an
    // empty string.
    const QUrlQuery query(QUrl(url).query(QUrl::FullyEncoded));
    ZRLoginQVHelper::Instance()->EnterClassroom(
        query.queryItemValue(QStringLiteral("PWClassroom_id"), QUrl::FullyDecoded),
        query.queryItemValue(QStringLiteral("unionId"), QUrl::FullyDecoded), this);
    // Started before exec(), which blocks here; its nested event loop still delivers the timeout.
    // A further entry while the overlay is up restarts the wait and reuses that overlay.
    m_loadingTimeout.start(LoadingTimeoutMs());
    if (m_loading) return;
    m_loading = new PWEnterRoomLoading(this);
    m_loading->exec();
}

// Does nothing harmful when no entry is pending, so the reply, the timeout and the sign-out can
// all call it in whatever order they come.
void PWHomeWidget::CloseLoading() {
    m_loadingTimeout.stop();
    if (!m_loading) return;
    // Still inside its exec(): deleting it there would pull the loop out from under it.
    m_loading->accept();
    m_loading->deleteLater();
    m_loading = nullptr;
}

// A non-empty url means success; otherwise code and msg are shown, for example "[ 7 ] text". The
// overlay is closed first so that it does not stay up behind the modal box.
void PWHomeWidget::OnLoginResult(QString url, int code, QString msg) {
    CloseLoading();
    if (!url.isEmpty()) {
        // Queued so that the login callback returns before listeners of enterRoom start opening
        // the room.
        QMetaObject::invokeMethod(this, "showNativeRoom", Qt::QueuedConnection,
                                  Q_ARG(QString, ZRLoginQVHelper::ClassroomUrl(url)));
        return;
    }
    qInfo() << "home page entry failed" << code << msg;
    PWMessageBox box;
    box.SetRightButtonText(QStringLiteral("关闭"));
    box.ShowButton(false);
    box.SetText(QStringLiteral("[ %1 ] %2").arg(QString::number(code), msg));
    box.exec();
}

void PWHomeWidget::showNativeRoom(QString strUrl) {
    qInfo() << "home page enter room" << strUrl;
    emit enterRoom(strUrl);
}

QString PWHomeWidget::OnJSEvent(ZRJSBridgeBaseEvent* event) {
    if (event && event->GetName() == QLatin1String("QVLoginOut")) {
        ZRLoginQVHelper::Instance()->Logout();
        // Signed out, the pending entry's reply is dropped: nothing else would close the overlay.
        CloseLoading();
    }
    return QString();
}
