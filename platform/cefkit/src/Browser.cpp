#include "Browser.h"

#include <QGuiApplication>
#include <QWebChannel>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "Engine.h"
#include "PageText.h"

namespace cefkit {

namespace {

constexpr size_t kRetiredDocuments = 32;

QWindow* FindWindow(WId handle) {
    for (QWindow* window : QGuiApplication::allWindows()) {
        // handle() first: winId() would create a native window for one that has none.
        if (window->handle() && window->winId() == handle) return window;
    }
    return nullptr;
}

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace

// ---- PageHost ----

PageHost::PageHost(Browser* browser) : QObject(nullptr), browser_(browser) {}

int PageHost::hello(const QString& doc) {
    return browser_->closed() ? 0 : browser_->Announce(doc);
}

void PageHost::setCall(const QJsonArray& calls) {
    if (calls.size() < 2) return;
    const int doc = calls.at(0).toInt();
    Engine* engine = browser_->engine();
    for (int i = 1; i < calls.size(); ++i) {
        // Checked for each call: one of them may close the browser.
        if (browser_->closed() || !browser_->AcceptDocument(doc)) return;  // a replaced document
        const QJsonArray call = calls.at(i).toArray();
        if (call.size() < 2) continue;
        const QString kind = call.at(0).toString();
        if (kind == QLatin1String("query")) {
            engine->OnPageQuery(browser_, doc, call.at(1).toInt(), call.at(2).toString(),
                                call.at(3).toBool());
        } else if (kind == QLatin1String("cancel")) {
            engine->OnPageCancel(browser_, doc, call.at(1).toInt());
        } else if (kind == QLatin1String("action")) {
            engine->OnPageAction(browser_, call.at(1).toString(), call.at(2).toString(),
                                 call.at(3).toInt());
        }
    }
}

// ---- Page ----

Page::Page(QWebEngineProfile* profile, Browser* browser, QObject* parent)
    : QWebEnginePage(profile, parent), browser_(browser) {}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    return browser_->OnNavigationRequest(url, static_cast<int>(type), isMainFrame);
}

QWebEnginePage* Page::createWindow(WebWindowType) {
    // No pop-up windows: pages open outside links through the action object.
    Log(kLogInfo, "browser " + std::to_string(browser_->id()) + " pop-up window refused");
    return nullptr;
}

void Page::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                    int line, const QString& source) {
    const int ours = level == ErrorMessageLevel ? kLogInfo : kLogDebug;
    if (!LogEnabled(ours)) return;
    Log(ours, "page " + std::to_string(browser_->id()) + " console: " + Utf8(message) + " (" +
                  Utf8(source) + ":" + std::to_string(line) + ")");
}

// ---- Browser ----

Browser::Browser(Engine* engine, int id, qint64 frameId, std::shared_ptr<DelegateSlot> slot)
    : QObject(engine),
      engine_(engine),
      id_(id),
      frameId_(frameId),
      queryIdPrefix_(std::to_string(id) + "_" + std::to_string(frameId) + "_"),
      slot_(std::move(slot)) {}

Browser::~Browser() {
    Close();
}

bool Browser::Attach(WId parent, const QRect& devicePixels) {
    QWindow* window = FindWindow(parent);
    if (!window) return false;
    const Config& config = engine_->config();

    view_ = new QWebEngineView;
    page_ = new Page(engine_->profile(), this, view_);
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, config.localStorage);

    host_ = new PageHost(this);
    auto* channel = new QWebChannel(page_);
    host_->setParent(channel);
    channel->registerObject(QStringLiteral("cefkitHost"), host_);
    page_->setWebChannel(channel, QWebEngineScript::MainWorld);

    QWebEngineScript script;
    script.setName(QStringLiteral("cefkit"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    const QMetaObject& host = PageHost::staticMetaObject;
    script.setSourceCode(BuildPageScript(config, host.indexOfProperty("call"),
                                         host.indexOfSignal("replies(QString)")));
    page_->scripts().insert(script);
    view_->setPage(page_);

    connect(page_, &QWebEnginePage::loadStarted, this, &Browser::OnLoadStarted);
    connect(page_, &QWebEnginePage::loadFinished, this, &Browser::OnLoadFinished);
    connect(page_, &QWebEnginePage::titleChanged, this, &Browser::OnTitleChanged);
    connect(page_, &QWebEnginePage::fullScreenRequested, this, &Browser::OnFullScreenRequested);
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            &Browser::OnRenderProcessTerminated);

    // A widget's own window takes the view as a child widget; any other window takes the view's
    // native window as its child window.
    parentWindow_ = window;
    if (QWidget* widget = QWidget::find(parent)) {
        parentWidget_ = widget;
        view_->setParent(widget);
        connect(view_, &QObject::destroyed, this, &Browser::OnParentGone);
    } else {
        view_->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        // Inside another window it is no window of the user's: closing the program's last
        // window must still end the program.
        view_->setAttribute(Qt::WA_QuitOnClose, false);
        view_->setAttribute(Qt::WA_NativeWindow);
        view_->winId();
        view_->windowHandle()->setParent(window);
        // The window would delete its child windows, the view's among them: let go first.
        connect(window, &QObject::destroyed, this, &Browser::OnParentGone, Qt::DirectConnection);
    }
    view_->setGeometry(ToLogical(devicePixels));
    view_->show();
    return true;
}

QRect Browser::ToLogical(const QRect& devicePixels) const {
    qreal ratio = 1.0;
    if (parentWindow_) ratio = parentWindow_->devicePixelRatio();
    if (ratio <= 0) ratio = 1.0;
    return QRect(qRound(devicePixels.x() / ratio), qRound(devicePixels.y() / ratio),
                 qRound(devicePixels.width() / ratio), qRound(devicePixels.height() / ratio));
}

void Browser::Load(const QString& url) {
    if (!page_) return;
    page_->load(QUrl::fromUserInput(url));
}

void Browser::Resize(const QRect& devicePixels) {
    if (view_) view_->setGeometry(ToLogical(devicePixels));
}

void Browser::GoBack() {
    if (page_) page_->triggerAction(QWebEnginePage::Back);
}

void Browser::GoForward() {
    if (page_) page_->triggerAction(QWebEnginePage::Forward);
}

void Browser::Refresh() {
    if (page_) page_->triggerAction(QWebEnginePage::Reload);
}

void Browser::RunScript(const QString& script) {
    FlushReplies();  // the script sees the answers given before it
    if (page_ && !script.isEmpty()) page_->runJavaScript(script, QWebEngineScript::MainWorld);
}

QString Browser::url() const {
    return page_ ? page_->url().toString() : QString();
}

void Browser::Reply(int doc, int localId, int code, const QString& data, bool last) {
    if (!host_) return;
    const bool first = replies_.isEmpty();
    // Room for the numbers, the quotes and a few escapes: one allocation for a lone answer, and
    // a batch still grows by doubling.
    const int needed = replies_.size() + data.size() + 48;
    if (needed > replies_.capacity()) replies_.reserve(std::max(needed, 2 * replies_.capacity()));
    replies_ += first ? QLatin1Char('[') : QLatin1Char(',');
    AppendInt(doc, &replies_);
    replies_ += QLatin1Char(',');
    AppendInt(localId, &replies_);
    replies_ += QLatin1Char(',');
    AppendInt(code, &replies_);
    replies_ += QLatin1Char(',');
    AppendJsString(data, &replies_);
    // Else sent once the work queued now is done: with many queries in flight their answers
    // share one channel message.
    if (last) {
        FlushReplies();
    } else if (first) {
        QMetaObject::invokeMethod(this, &Browser::FlushReplies, Qt::QueuedConnection);
    }
}

void Browser::FlushReplies() {
    if (replies_.isEmpty()) return;
    replies_ += QLatin1Char(']');
    const QString list = std::move(replies_);
    replies_ = QString();
    if (host_) emit host_->replies(list);
}

void Browser::Close() {
    if (closed_) return;
    FlushReplies();
    closed_ = true;
    if (page_) page_->disconnect(this);
    if (parentWindow_) parentWindow_->disconnect(this);
    if (view_) {
        view_->disconnect(this);
        if (!parentWidget_ && view_->windowHandle()) view_->windowHandle()->setParent(nullptr);
        view_->hide();
        view_->setParent(nullptr);
        view_->deleteLater();
    }
}

int Browser::Announce(const QString& token) {
    if (token.isEmpty()) return 0;
    if (token == currentToken_) return currentDoc_;
    for (const QString& old : retiredTokens_) {
        if (old == token) return 0;
    }
    RetireCurrentDocument();
    currentToken_ = token;
    currentDoc_ = ++lastDoc_;
    return currentDoc_;
}

void Browser::RetireCurrentDocument() {
    if (currentDoc_ == 0) return;
    engine_->EndQueries(this, currentDoc_, "document replaced");
    retiredTokens_.push_back(currentToken_);
    if (retiredTokens_.size() > kRetiredDocuments) retiredTokens_.pop_front();
    currentToken_.clear();
    currentDoc_ = 0;
}

bool Browser::OnNavigationRequest(const QUrl& url, int type, bool isMainFrame) {
    const std::string text = Utf8(url.toString());
    const int id = id_;
    const bool refuse = Library::Get().AskDelegate(
        slot_,
        [id, type, text, isMainFrame](ZRCefDelegate* d) {
            return d->OnBeforeBrowse(id, type, text.c_str(), isMainFrame);
        },
        false);
    if (isMainFrame) {
        // The engine reports one start and one finish for a run of loads: a navigation that
        // replaces a running load is what that finish reports on, while a refused one ends with a
        // failed finish of its own only when nothing else was loading. An accepted navigation may
        // still commit nothing (an empty answer, a download): the page's document and its queries
        // live on until the next document announces itself.
        if (!refuse)
            aborted_ = false;
        else if (!loading_)
            aborted_ = true;
    }
    Log(kLogDebug,
        "browser " + std::to_string(id_) + (refuse ? " refused " : " navigates to ") + text);
    return !refuse;
}

void Browser::OnLoadStarted() {
    loading_ = true;
}

void Browser::OnLoadFinished(bool ok) {
    loading_ = false;
    const bool aborted = aborted_;
    aborted_ = false;
    const std::string url = Utf8(page_ ? page_->url().toString() : QString());
    const int id = id_;
    const qint64 frame = frameId_;
    // The engine reports no HTTP status: 200 for a committed page, 0 otherwise.
    if (ok) {
        Library::Get().CallDelegate(slot_, [id, frame, url](ZRCefDelegate* d) {
            d->OnLoadEnd(id, frame, 200, url.c_str());
        });
    } else if (aborted) {
        Library::Get().CallDelegate(
            slot_, [id, frame, url](ZRCefDelegate* d) { d->OnLoadFailed(id, frame, url.c_str()); });
    } else {
        Library::Get().CallDelegate(
            slot_, [id, frame, url](ZRCefDelegate* d) { d->OnLoadError(id, frame, url.c_str()); });
    }
}

void Browser::OnTitleChanged(const QString& title) {
    const std::string text = Utf8(title);
    const int id = id_;
    Library::Get().CallDelegate(slot_,
                                [id, text](ZRCefDelegate* d) { d->OnSetTitle(id, text.c_str()); });
}

void Browser::OnFullScreenRequested(QWebEngineFullScreenRequest request) {
    request.accept();
    const bool on = request.toggleOn();
    const int id = id_;
    Library::Get().CallDelegate(slot_, [id, on](ZRCefDelegate* d) { d->OnSetFullScreen(id, on); });
}

void Browser::OnRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                        int exitCode) {
    engine_->EndQueries(this, 0, "renderer ended");
    RetireCurrentDocument();
    loading_ = false;
    const std::string address = Utf8(url());
    const int id = id_;
    // Killed from outside (out of memory, the system) or ended normally: a new browser is
    // expected to work. A crash or an error exit would likely repeat: the user decides.
    const bool restart = status == QWebEnginePage::KilledTerminationStatus ||
                         status == QWebEnginePage::NormalTerminationStatus;
    Log(kLogWarning, "browser " + std::to_string(id_) + " renderer ended, status " +
                         std::to_string(static_cast<int>(status)) + ", exit code " +
                         std::to_string(exitCode));
    if (restart) {
        Library::Get().CallDelegate(slot_, [id, address](ZRCefDelegate* d) {
            d->OnBrowserNeedRestart(id, address.c_str());
        });
    } else {
        Library::Get().CallDelegate(slot_, [id, address](ZRCefDelegate* d) {
            d->OnRenderProcessCrashed(id, address.c_str());
        });
    }
}

void Browser::OnParentGone() {
    if (closed_) return;
    if (view_ && !parentWidget_ && view_->windowHandle()) view_->windowHandle()->setParent(nullptr);
    Log(kLogInfo, "browser " + std::to_string(id_) + " lost its window");
    emit gone(id_);
}

}  // namespace cefkit
