// One browser: a page view put into the client's native window, its page, the channel that
// carries the page's query functions, and the page signals turned into delegate calls.
#pragma once

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWebEnginePage>
#include <deque>
#include <memory>
#include <string>

#include "Library.h"

class QWebChannel;
class QWebEngineFullScreenRequest;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;
class QWindow;

namespace cefkit {

class Browser;
class Engine;

// The object the page script talks to over the channel. The page's calls arrive as writes of
// the property "call" ([document, [kind, arguments...], ...]), which the channel does not
// answer.
class PageHost : public QObject {
    Q_OBJECT
    Q_PROPERTY(QJsonArray call READ call WRITE setCall NOTIFY callChanged)
public:
    explicit PageHost(Browser* browser);

    // A document announces itself once its channel is up: the one before it is gone. Returns
    // the document's number for its calls, 0 for a document already replaced.
    Q_INVOKABLE int hello(const QString& doc);
    QJsonArray call() const { return QJsonArray(); }
    void setCall(const QJsonArray& call);

signals:
    // Answers to the page's queries, in order: a JSON array [doc, localId, code, text, ...].
    void replies(const QString& list);
    void callChanged();  // never emitted: the property only carries calls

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
    // "<browser>_<frame>_": the library-wide query ids of this browser start with it.
    const std::string& queryIdPrefix() const { return queryIdPrefix_; }
    const std::shared_ptr<DelegateSlot>& slot() const { return slot_; }
    Engine* engine() const { return engine_; }
    bool closed() const { return closed_; }
    QString url() const;
    // Answers the page's query. The answers of one turn of the event loop go to the page
    // together, in order; with `last` (no other answer expected) they go at once.
    void Reply(int doc, int localId, int code, const QString& data, bool last = false);
    void FlushReplies();

    // Document bookkeeping: a document announces itself with its token and gets a number; the
    // calls of any but the current number are stale.
    int Announce(const QString& token);
    bool AcceptDocument(int doc) const { return doc > 0 && doc == currentDoc_; }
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
    std::string queryIdPrefix_;
    std::shared_ptr<DelegateSlot> slot_;
    QPointer<QWebEngineView> view_;
    QPointer<Page> page_;
    QPointer<PageHost> host_;
    QPointer<QWindow> parentWindow_;
    QPointer<QWidget> parentWidget_;
    QString currentToken_;
    int currentDoc_ = 0;
    int lastDoc_ = 0;
    std::deque<QString> retiredTokens_;
    QString replies_;  // answers not yet sent: "[doc,id,code,text" and more, unterminated
    bool loading_ = false;
    bool aborted_ = false;  // the running main-frame load was refused
    bool closed_ = false;
};

}  // namespace cefkit
