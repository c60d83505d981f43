// One browser: a page view put into the client's native window, its page, the channel that
// carries the page's query functions, and the page signals turned into delegate calls.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWebEnginePage>
#include <deque>
#include <memory>

#include "library.h"

class QWebChannel;
class QWebEngineFullScreenRequest;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;
class QWindow;

namespace cefkit {

class Browser;
class Engine;

// The object the page script talks to over the channel.
class PageHost : public QObject {
    Q_OBJECT
public:
    explicit PageHost(Browser* browser);

    Q_INVOKABLE void query(const QString& doc, int localId, const QString& request,
                           bool persistent);
    // A document announces itself once its channel is up: the one before it is gone.
    Q_INVOKABLE void hello(const QString& doc);
    Q_INVOKABLE void cancel(const QString& doc, int localId);
    Q_INVOKABLE void action(const QString& doc, const QString& kind, const QString& text,
                            int number);

signals:
    // An answer to the page's query localId of document doc; done = no further answer.
    void reply(const QString& doc, int localId, int code, const QString& data, bool done);

private:
    Browser* browser_;
};

class Page : public QWebEnginePage {
    Q_OBJECT
public:
    Page(QWebEngineProfile* profile, Browser* browser, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

private:
    Browser* browser_;
};

class Browser : public QObject {
    Q_OBJECT
public:
    Browser(Engine* engine, int id, qint64 frameId, std::shared_ptr<DelegateSlot> slot);
    ~Browser() override;

    // Puts the view into the window with that handle; false when there is none.
    bool Attach(WId parent, const QRect& devicePixels);
    void Load(const QString& url);
    void Resize(const QRect& devicePixels);
    void GoBack();
    void GoForward();
    void Refresh();
    void RunScript(const QString& script);
    // Tears the view down; the page sends nothing more.
    void Close();

    int id() const { return id_; }
    qint64 frameId() const { return frameId_; }
    const std::shared_ptr<DelegateSlot>& slot() const { return slot_; }
    Engine* engine() const { return engine_; }
    bool closed() const { return closed_; }
    QString url() const;
    void Reply(const QString& doc, int localId, int code, const QString& data, bool done);

    // Document bookkeeping: false for a document that was replaced (its messages are stale).
    bool AcceptDocument(const QString& doc);
    bool OnNavigationRequest(const QUrl& url, int type, bool isMainFrame);

signals:
    // The view or the window it lives in went away without a close call.
    void gone(int id);

private:
    void OnLoadStarted();
    void OnLoadFinished(bool ok);
    void OnTitleChanged(const QString& title);
    void OnFullScreenRequested(QWebEngineFullScreenRequest request);
    void OnRenderProcessTerminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                   int exitCode);
    void OnParentGone();
    QRect ToLogical(const QRect& devicePixels) const;
    void RetireCurrentDocument();

    Engine* engine_;
    int id_;
    qint64 frameId_;
    std::shared_ptr<DelegateSlot> slot_;
    QPointer<QWebEngineView> view_;
    QPointer<Page> page_;
    QPointer<PageHost> host_;
    QPointer<QWindow> parentWindow_;
    QPointer<QWidget> parentWidget_;
    QString currentDoc_;
    std::deque<QString> retiredDocs_;
    bool loading_ = false;
    bool aborted_ = false;  // the running main-frame load was refused or replaced
    bool closed_ = false;
};

}  // namespace cefkit
