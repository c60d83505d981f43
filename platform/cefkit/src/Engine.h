// The library's GUI-thread side: browsers, page queries and their replies, scripts, callbacks
// and cookies. Everything here runs on the GUI thread.
#pragma once

#include <QtGui/qwindowdefs.h>

#include <QObject>
#include <QRect>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "Library.h"

class QWebEngineProfile;

namespace cefkit {

class Browser;
class CookieJar;

class Engine : public QObject {
    Q_OBJECT
public:
    explicit Engine(const Config& config);
    ~Engine() override;

    bool CreateBrowser(int id, std::shared_ptr<DelegateSlot> slot, WId parent,
                       const QRect& devicePixels, const QString& url);
    void LoadUrl(int id, const QString& url);
    void Resize(int id, const QRect& devicePixels);
    void Navigate(int id, int what);  // 0 back, 1 forward, 2 reload
    void CloseBrowser(int id, bool force);
    // A message posted by the client.
    void HandlePosted(const IncomingMessage& message);
    // Closes every browser and releases the profile (before the application object goes).
    void Shutdown();

    // From the browsers, for their current document doc.
    void OnPageQuery(Browser* browser, int doc, int localId, const QString& request,
                     bool persistent);
    void OnPageCancel(Browser* browser, int doc, int localId);
    void OnPageAction(Browser* browser, const QString& kind, const QString& text, int number);
    // Ends the browser's pending queries (all with doc 0, else those of that document) with
    // message 13, and with onFailure in the page.
    void EndQueries(Browser* browser, int doc, const char* why);

    QWebEngineProfile* profile();
    const Config& config() const { return config_; }

private:
    struct PendingQuery {
        int browserId = 0;
        int doc = 0;
        int localId = 0;
        bool persistent = false;
        quint64 serial = 0;
    };
    // A query as the page names it.
    struct PageKey {
        int browserId;
        int doc;
        int localId;
        bool operator==(const PageKey& o) const {
            return browserId == o.browserId && doc == o.doc && localId == o.localId;
        }
    };
    struct PageKeyHash {
        size_t operator()(const PageKey& k) const {
            return std::hash<quint64>()((quint64(quint32(k.browserId)) << 40) ^
                                        (quint64(quint32(k.doc)) << 20) ^ quint32(k.localId));
        }
    };

    void Forget(std::unordered_map<std::string, PendingQuery>::iterator it);
    Browser* Find(int id) const;
    Browser* FindTarget(const std::string& target) const;
    void Reply(const IncomingMessage& message);
    void CallPageFunction(const IncomingMessage& message, bool withSize);
    void Remove(int id, bool notify);

    Config config_;
    QWebEngineProfile* profile_ = nullptr;
    CookieJar* cookies_ = nullptr;
    std::map<int, Browser*> browsers_;
    std::unordered_map<std::string, PendingQuery> queries_;
    std::unordered_map<PageKey, std::string, PageKeyHash> byPage_;
    std::unordered_map<int, size_t> pendingPerBrowser_;
    quint64 lastQuerySerial_ = 0;
    qint64 lastFrameId_ = 0;
};

}  // namespace cefkit
