// The profile's cookies for the cookie messages (16 to 19). The engine's cookie store is
// asynchronous and cannot be asked for the cookies of a URL, so this keeps a model of it: filled
// by loadAllCookies, kept by the store's change signals, and updated at once by our own writes
// (so that a read right after a write sees it).
#pragma once

#include <QDateTime>
#include <QNetworkCookie>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

class QWebEngineCookieStore;

namespace cefkit {

class CookieJar : public QObject {
    Q_OBJECT
public:
    CookieJar(QWebEngineCookieStore* store, QObject* parent);
    ~CookieJar() override;

    // Answers with message 21 {name: url, data: JSON array, number2: tag}.
    void Read(const std::string& url, int tag);
    void Set(const std::string& url, const std::string& json);
    void Delete(const std::string& url, const std::string& json);
    void Copy(const std::string& from, const std::string& to);

private:
    // One of our writes that the store has not confirmed yet.
    struct Expected {
        bool removal = false;
        QByteArray value;
        qint64 at = 0;
    };

    void OnAdded(const QNetworkCookie& cookie);
    void OnRemoved(const QNetworkCookie& cookie);
    void MarkReady();
    void Answer(const std::string& url, int tag);
    // False (and nothing stored) for a cookie the store would refuse for that origin.
    bool Write(QNetworkCookie cookie, const QUrl& origin);
    void Erase(const QNetworkCookie& cookie);
    std::vector<QNetworkCookie> Matching(const QUrl& url, bool anyPath) const;
    std::deque<Expected>& Outstanding(const QByteArray& key);

    QWebEngineCookieStore* store_;
    std::vector<QNetworkCookie> cookies_;
    std::map<QByteArray, std::deque<Expected>> outstanding_;
    bool ready_ = false;
    QTimer readyTimer_;
    std::vector<std::pair<std::string, int>> waiting_;
};

}  // namespace cefkit
