// The token login: the school's sign-in token exchanged for the classroom cookies, the classroom
// entry, sign-out. One object per process on the GUI thread; HasToken may be asked from any
// thread. Tokens are never written to a log.
#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <memory>
#include <mutex>
#include <string>

class CefSetPWCookieModel;
class QNetworkAccessManager;
class ZRLoginQVCallback;

class ZRLoginQVHelper : public QObject {
    Q_OBJECT

public:
    // Made on first use, and then on the application's thread whichever thread asks.
    static ZRLoginQVHelper* Instance();

    bool HasToken() const;
    // Any thread: stores the sign-in token on the GUI thread and exchanges it.
    void PostSaveToken(const std::string& token);
    void ExchangeToken(const std::string& token);
    // The result reaches the listener later, never inside this call.
    void EnterClassroom(QString classroomId, QString unionId, ZRLoginQVCallback* listener);
    void ClearListener();
    void Logout();

    // The address the native classroom opens for an entry's token URL: the "pwroom.line2"
    // setting, a slash, the token URL.
    static QString ClassroomUrl(const QString& tokenUrl);

public slots:
    void SaveQVTokenImp(QString qvToken);
    void OnGetPWToken();
    void OnError(QNetworkReply::NetworkError error);
    void OnDisplaceToken();
    void OnLoginParamsError(int code);

private:
    ZRLoginQVHelper();
    ~ZRLoginQVHelper() override;

    std::string Token() const;
    QNetworkAccessManager* Network();
    static void ReleaseNetwork();
    void Watch(QNetworkReply* reply, void (ZRLoginQVHelper::*finished)());
    void Report(const QString& url, int code, const QString& msg);

    mutable std::mutex m_tokenMutex;
    std::string m_qvToken;  // UTF-8; empty = signed out
    QNetworkAccessManager* m_network = nullptr;
    std::shared_ptr<CefSetPWCookieModel> m_cookieWriter;
    ZRLoginQVCallback* m_listener = nullptr;
};
