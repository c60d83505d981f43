/*
 * Holds the sign-in token and trades it with the services for classroom cookies. A new token
 * arrives through PostSaveToken, is stored by SaveQVTokenImp and sent by ExchangeToken, and
 * OnDisplaceToken writes the cookies from the answer. EnterClassroom sends the stored token with a
 * classroom id, and OnGetPWToken writes the cookies, updates the user manager and reports to the
 * listener. The token is guarded by a mutex; the network manager and the listener are not, so they
 * belong to the GUI thread. Logout empties the token, which makes replies still under way end
 * without effect.
 */
#include "login/ZRLoginQVHelper.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

#include "browser/ZRCefAppHelper.h"
#include "ketu/os/settings.h"
#include "liveroom/ZRUserManager.h"
#include "login/CefSetPWCookieModel.h"
#include "login/LoginReply.h"
#include "login/ZRLoginQVCallback.h"

namespace {

constexpr int kServiceOk = 200;
constexpr int kNoClassroom = -1;
constexpr int kNoToken = -2;
constexpr int kNotJson = -3;
constexpr int kNetworkError = -4;

const char kExchangePath[] =
    "/forward/passport/api/v1/silent_auth/yok/register/from/yokSchoolToken";
const char kEnterPath[] = "/online-classroom/api/v1/classroom/%1/enter";

constexpr long long kDefaultTimeoutMs = 15000;
constexpr long long kMinTimeoutMs = 100;
constexpr long long kMaxTimeoutMs = 600000;

QString CefSetting(const char* key) {
    std::string value;
    ZRCefAppHelper::Instance()->GetCefSetting(0, key, value);
    return QString::fromStdString(value);
}

// A service that takes the connection and never answers must still end in a failure.
QNetworkRequest JsonRequest(const QUrl& url) {
    QNetworkRequest request{url};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("identity"), QByteArrayLiteral("QV"));
    request.setTransferTimeout(static_cast<int>(ketu::os::GetIntSetting(
        "login.timeout_ms", kDefaultTimeoutMs, kMinTimeoutMs, kMaxTimeoutMs)));
    return request;
}

QUrl ExchangeUrl(const std::string& token) {
    QUrl url(CefSetting("pwstudent") + QLatin1String(kExchangePath));
    // Every byte but the unreserved ones escaped: a bare "+" reaches the service as a blank, and
    // "&", "#", "%" or a blank would change the query itself.
    QUrlQuery query;
    // A token "a+b&c" travels as "a%2Bb%26c". The query keeps these escapes as they are and does
    // not escape them a second time.
    query.addQueryItem(QStringLiteral("token"),
                       QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(token))));
    url.setQuery(query);
    return url;
}

}  // namespace

ZRLoginQVHelper* ZRLoginQVHelper::Instance() {
    // The language runs this initialisation once even when several threads ask together, but on
    // the thread that came first, hence the move in the constructor.
    static ZRLoginQVHelper instance;
    return &instance;
}

ZRLoginQVHelper::ZRLoginQVHelper() : m_cookieWriter(std::make_shared<CefSetPWCookieModel>()) {
    // Replies and queued calls belong on the GUI thread, also when a library thread asks first.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // An object can only be moved from the thread it currently lives on, which holds here
        // because that thread is running the constructor. Without an application object the helper
        // stays where it was made.
        if (thread() != app->thread()) moveToThread(app->thread());
    }
}

ZRLoginQVHelper::~ZRLoginQVHelper() = default;

std::string ZRLoginQVHelper::Token() const {
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    return m_qvToken;
}

bool ZRLoginQVHelper::HasToken() const {
    std::lock_guard<std::mutex> lock(m_tokenMutex);
    return !m_qvToken.empty();
}

QNetworkAccessManager* ZRLoginQVHelper::Network() {
    // Made on first request, on the helper's thread, because a child must live on the same thread
    // as its parent.
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        // The manager must go while the application still exists; we live on past it.
        qAddPostRoutine(&ZRLoginQVHelper::ReleaseNetwork);
    }
    return m_network;
}

void ZRLoginQVHelper::ReleaseNetwork() {
    ZRLoginQVHelper* self = Instance();
    // Deleting a child also removes it from its parent, so the helper's own destruction does not
    // delete it again.
    delete self->m_network;
    self->m_network = nullptr;
}

void ZRLoginQVHelper::PostSaveToken(const std::string& token) {
    const QString qvToken = QString::fromStdString(token);
    // The lambda carries its own copy of the text, and the queued call runs after this one has
    // returned, even when the caller is on the GUI thread.
    QMetaObject::invokeMethod(
        this, [this, qvToken] { SaveQVTokenImp(qvToken); }, Qt::QueuedConnection);
}

void ZRLoginQVHelper::SaveQVTokenImp(QString qvToken) {
    const std::string token = qvToken.toStdString();
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        // Must come before the exchange, which sends nothing while no token is stored. An empty
        // token thus signs out and ends there.
        m_qvToken = token;
    }
    ExchangeToken(token);
}

// A failed request emits errorOccurred and then finished as well. OnError therefore only logs, and
// the finished slot alone judges the reply and releases it. These slots find their reply through
// sender(), so they work only when called by the signal.
void ZRLoginQVHelper::Watch(QNetworkReply* reply, void (ZRLoginQVHelper::*finished)()) {
    connect(reply, &QNetworkReply::errorOccurred, this, &ZRLoginQVHelper::OnError);
    connect(reply, &QNetworkReply::finished, this, finished);
}

void ZRLoginQVHelper::ExchangeToken(const std::string& token) {
    if (!HasToken()) return;
    Watch(Network()->get(JsonRequest(ExchangeUrl(token))), &ZRLoginQVHelper::OnDisplaceToken);
}

void ZRLoginQVHelper::OnDisplaceToken() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    reply->deleteLater();
    // A reply that comes after Logout must not write back the cookies just deleted.
    if (!HasToken() || reply->error() != QNetworkReply::NoError) return;
    const LoginReply answer = ParseLoginReply(reply->readAll());
    if (!answer.isJson || answer.code != kServiceOk) return;  // the exchange fails silently
    // This cookie holds type and token, "T abc" for type "T" and token "abc", while the classroom
    // entry writes the access token alone.
    m_cookieWriter->SetCookies(
        (answer.tokenType + QLatin1Char(' ') + answer.accessToken).toStdString());
}

void ZRLoginQVHelper::EnterClassroom(QString classroomId, QString unionId,
                                     ZRLoginQVCallback* listener) {
    // Set before the checks because a refusal is reported through it too. Only the pointer is
    // kept, so a listener has to be cleared before it is destroyed.
    m_listener = listener;
    const std::string token = Token();
    int refused = 0;
    // The token is checked first: with both token and classroom id missing, the listener gets -2.
    if (token.empty()) {
        refused = kNoToken;
    } else if (classroomId.isEmpty() || classroomId == QLatin1String("null")) {
        refused = kNoClassroom;
    }
    if (refused != 0) {
        // Queued so that the listener is not called from inside its own request.
        QMetaObject::invokeMethod(
            this, [this, refused] { OnLoginParamsError(refused); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request =
        JsonRequest(QUrl(CefSetting("pwlogin") + QString::fromLatin1(kEnterPath).arg(classroomId)));
    request.setRawHeader(QByteArrayLiteral("Authorization"), QByteArray::fromStdString(token));
    request.setRawHeader(QByteArrayLiteral("unionId"), unionId.toUtf8());
    Watch(Network()->post(request, QByteArray()), &ZRLoginQVHelper::OnGetPWToken);
}

void ZRLoginQVHelper::OnGetPWToken() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply) return;
    reply->deleteLater();
    const bool signedIn = HasToken();
    qDebug("OnGetPWToken %s", signedIn ? "true" : "false");
    // Logout has dropped the listener as well, so there is nobody to report to.
    if (!signedIn) return;
    QString url;
    // The values for a failed request, kept unless the reply came without an error. Qt counts HTTP
    // statuses from 400 up as errors too, so those also end as -4.
    int code = kNetworkError;
    QString msg = QStringLiteral("获取token失败");
    if (reply->error() == QNetworkReply::NoError) {
        const LoginReply answer = ParseLoginReply(reply->readAll());
        if (!answer.isJson) {
            code = kNotJson;
            msg = QStringLiteral("获取数据格式错误");
        } else {
            code = answer.code;
            msg = answer.msg;
            // With any other code the url stays empty and no cookie or token changes; the listener
            // gets the service's own code and msg.
            if (code == kServiceOk) {
                const std::string accessToken = answer.accessToken.toStdString();
                m_cookieWriter->SetCookies(accessToken);
                ZRUserManager::Instance()->SetToken(accessToken);
                url = answer.tokenUrl;
            }
        }
    }
    Report(url, code, msg);
}

void ZRLoginQVHelper::OnLoginParamsError(int code) {
    Report(QString(), code, QStringLiteral("教室Id为空或Token为空"));
}

void ZRLoginQVHelper::Report(const QString& url, int code, const QString& msg) {
    if (m_listener) m_listener->OnLoginResult(url, code, msg);
}

void ZRLoginQVHelper::OnError(QNetworkReply::NetworkError error) {
    // The lookup gives null for a value that has no name in the enum.
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
    qDebug("----------ZRLoginQVHelper::OnError %s", name ? name : "UnknownNetworkError");
}

void ZRLoginQVHelper::ClearListener() {
    m_listener = nullptr;
}

void ZRLoginQVHelper::Logout() {
    {
        std::lock_guard<std::mutex> lock(m_tokenMutex);
        // Emptied before the cookies are deleted, since the reply handlers ask HasToken before
        // they write any.
        m_qvToken.clear();
    }
    m_listener = nullptr;
    m_cookieWriter->DeleteCookies();
    ZRUserManager::Instance()->Clear();
}

QString ZRLoginQVHelper::ClassroomUrl(const QString& tokenUrl) {
    return CefSetting("pwroom.line2") + QLatin1Char('/') + tokenUrl;
}
