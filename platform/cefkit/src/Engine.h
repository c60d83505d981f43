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

    // From the browsers.
    void OnPageQuery(Browser* browser, const QString& doc, int localId, const QString& request,
                     bool persistent);
    void OnPageCancel(Browser* browser, const QString& doc, int localId);
    void OnPageAction(Browser* browser, const QString& doc, const QString& kind,
                      const QString& text, int number);
    // Ends the browser's pending queries (all, or those of one document) with message 13.
    void EndQueries(Browser* browser, const QString* doc, const char* why);

    QWebEngineProfile* profile();
    const Config& config() const { return config_; }

private:
    struct PendingQuery {
        int browserId = 0;
        QString doc;
        int localId = 0;
        bool persistent = false;
        quint64 serial = 0;
    };

    Browser* Find(int id) const;
    Browser* FindTarget(const std::string& target) const;
    void Reply(const IncomingMessage& message);
    void CallPageFunction(const IncomingMessage& message, bool withSize);
    void Remove(int id, bool notify);

    Config config_;
    QWebEngineProfile* profile_ = nullptr;
    CookieJar* cookies_ = nullptr;
    std::map<int, Browser*> browsers_;
    std::map<std::string, PendingQuery> queries_;
    quint64 lastQuerySerial_ = 0;
    qint64 lastFrameId_ = 0;
};

}  // namespace cefkit
