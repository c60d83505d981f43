/*
 * Sends the classroom service's HTTP requests and turns the replies into signals. A request method
 * builds the URL, BuildRequest adds the headers, and Track ties the reply's end to a handler that
 * finds its reply through sender(), schedules its deletion, has the body parsed and emits the
 * result. Nothing blocks, and the replies carry no link to the caller beyond the signal. The base
 * URL is read once, when the single instance is built.
 */
#include "roomservice/PWNetworkRequest.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>
#include <QtDebug>
#include <string>

#include "browser/ZRCefAppHelper.h"
#include "ketu/os/codepage.h"
#include "ketu/os/settings.h"
#include "liveroom/ZRUserManager.h"
#include "roomservice/ServiceReplies.h"

namespace {

// The paths start with a slash and are appended to the base as plain text, so a base that ends in
// a slash would give two.
const char kServerTimePath[] = "/api/v1/common/utils/servertime";
const char kProblemTypePath[] = "/api/v1/fire/problems?courseType=0";
const char kTicketStatusPath[] = "/api/v1/fire/ticket/status/classroom/";
const char kHelpsPath[] = "/api/v1/fire/helps";
const char kTerminalInfoPath[] = "/link/forward/classroom/api/v1/classroom/%1/terminal/info";

// The gateway is a deployment value, not one of the browser library's service bases.
const char kGatewaySetting[] = "roomservice.gateway";
const char kDefaultGateway[] = "http://localhost";

QString CefSetting(const char* key) {
    std::string value;
    ZRCefAppHelper::Instance()->GetCefSetting(0, key, value);
    return QString::fromStdString(value);
}

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The reply whose end is being handled; it goes once the handler is done.
QNetworkReply* FinishedReply(QObject* sender) {
    auto* reply = qobject_cast<QNetworkReply*>(sender);
    // deleteLater waits for the event loop, so the handler can go on reading; the reply is still
    // emitting its signal here and must not be deleted directly.
    if (reply) reply->deleteLater();
    return reply;
}

// Reads the body and logs it after `what`.
QByteArray LoggedBody(QNetworkReply* reply, const char* what) {
    // readAll empties the reply, so handlers must work with the returned bytes and not read a
    // second time.
    const QByteArray body = reply->readAll();
    qDebug() << what << body;
    return body;
}

}  // namespace

PWNetworkRequest& PWNetworkRequest::Instance() {
    static PWNetworkRequest instance;
    return instance;
}

PWNetworkRequest::PWNetworkRequest() : m_baseUrl(CefSetting("pwstudent")) {
    // Replies are handled on the GUI thread, whoever asks first.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // An object can only be moved from the thread it lives in, which is still the constructing
        // thread here.
        if (thread() != app->thread()) moveToThread(app->thread());
    }
}

QNetworkAccessManager* PWNetworkRequest::Network() {
    // Created at the first request and not in the constructor: without a parent it would not move
    // along with this object and would stay on the constructing thread.
    if (!m_network) m_network = new QNetworkAccessManager();
    return m_network;
}

QNetworkRequest PWNetworkRequest::BuildRequest(const QUrl& url) const {
    QNetworkRequest request(url);
    // Starts from a copy of the default configuration, so the process-wide settings stay unchanged
    // and only this request demands a valid server certificate.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The token is fetched for each request, so a changed one takes effect with the next call.
    request.setRawHeader(QByteArrayLiteral("Authorization"),
                         QByteArray::fromStdString(ZRUserManager::Instance()->GetToken()));
    request.setRawHeader(QByteArrayLiteral("identity"), QByteArrayLiteral("QV"));
    return request;
}

// Qt emits finished after an error too, so a failed reply also reaches its handler and is deleted
// there. The name serves only the log line of onInterfaceError.
void PWNetworkRequest::Track(QNetworkReply* reply, const char* name, bool watchErrors,
                             void (PWNetworkRequest::*finished)()) {
    if (name) reply->setProperty("name", QString::fromLatin1(name));
    if (watchErrors) {
        connect(reply, &QNetworkReply::errorOccurred, this, &PWNetworkRequest::onInterfaceError);
    }
    connect(reply, &QNetworkReply::finished, this, finished);
}

void PWNetworkRequest::getServerTime() {
    const QUrl url(m_baseUrl + QLatin1String(kServerTimePath), QUrl::TolerantMode);
    Track(Network()->get(BuildRequest(url)), nullptr, true, &PWNetworkRequest::onGetServerTime);
}

void PWNetworkRequest::getStudentProblemType() {
    const QUrl url(m_baseUrl + QLatin1String(kProblemTypePath), QUrl::TolerantMode);
    Track(Network()->get(BuildRequest(url)), "getStudentProblemType", true,
          &PWNetworkRequest::onGetProblemType);
}

void PWNetworkRequest::getWorkOrderStatus(QString classroomId) {
    const QUrl url(m_baseUrl + QLatin1String(kTicketStatusPath) + classroomId, QUrl::TolerantMode);
    Track(Network()->get(BuildRequest(url)), "getWorkOrderStatus", true,
          &PWNetworkRequest::onGetWorkOrderStatus);
}

QByteArray PWNetworkRequest::HelpRequestBody(const PWHelpRequest& request) {
    QJsonArray problems;
    // The array keeps the ticking order; the object's keys are sorted by Qt, so the order of the
    // inserts below does not matter.
    for (const std::string& id : request.problemIds) problems.append(Text(id));
    QJsonObject body;
    body.insert(QStringLiteral("accountType"), Text(request.accountType));
    body.insert(QStringLiteral("classroomId"), Text(request.classroomId));
    body.insert(QStringLiteral("objectId"), Text(request.objectId));
    body.insert(QStringLiteral("comments"), Text(request.comments));
    body.insert(QStringLiteral("requesterId"), Text(request.requesterId));
    body.insert(QStringLiteral("equipmentName"), Text(request.equipmentName));
    body.insert(QStringLiteral("problemIds"), problems);
    body.insert(QStringLiteral("questionAccountId"), Text(request.questionAccountId));
    body.insert(QStringLiteral("role"), request.role);
    body.insert(QStringLiteral("type"), request.type);
    body.insert(QStringLiteral("courseType"), request.courseType);
    body.insert(QStringLiteral("dataSource"), request.dataSource);
    return QJsonDocument(body).toJson(QJsonDocument::Indented);
}

void PWNetworkRequest::sendStudentProblem(PWHelpRequest request) {
    const QByteArray body = HelpRequestBody(request);
    qDebug().noquote() << "sendStudentProblem" << QString::fromUtf8(body);
    const QUrl url(m_baseUrl + QLatin1String(kHelpsPath), QUrl::TolerantMode);
    Track(Network()->post(BuildRequest(url), body), "sendStudentProblem", true,
          &PWNetworkRequest::onSendStudentProblem);
}

void PWNetworkRequest::SendTerminalInfo(QString classroomId, QString body) {
    // Looked up on every call, unlike m_baseUrl, so a changed setting applies to the next post.
    const QString gateway =
        QString::fromStdString(ketu::os::GetSetting(kGatewaySetting, kDefaultGateway));
    // arg() works on the path alone, before the gateway is put in front, so a percent sign in the
    // gateway is left untouched.
    const QUrl url(gateway + QString::fromLatin1(kTerminalInfoPath).arg(classroomId),
                   QUrl::TolerantMode);
    const QByteArray local = QByteArray::fromStdString(ketu::os::Utf8ToAnsi(body.toStdString()));
    // Errors are not watched and no signal follows: the caller does not learn whether the post
    // arrived.
    Track(Network()->post(BuildRequest(url), local), nullptr, false, &PWNetworkRequest::onColInfo);
}

// Only logs. The reply must stay alive, because its finish handler still runs afterwards.
void PWNetworkRequest::onInterfaceError(QNetworkReply::NetworkError code) {
    const QObject* reply = sender();
    const QString name = reply ? reply->property("name").toString() : QString();
    qDebug() << "onInterfaceError" << name << "---"
             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
}

void PWNetworkRequest::onGetServerTime() {
    QNetworkReply* reply = FinishedReply(sender());
    if (!reply) return;
    const bool answered = reply->error() == QNetworkReply::NoError;
    // A failed request emits 0, the same value ReadServerTime gives for an unusable body, so
    // receivers get an answer either way and must treat 0 as no time.
    emit serverTime(answered ? ReadServerTime(reply->readAll()) : 0);
}

void PWNetworkRequest::onGetProblemType() {
    QNetworkReply* reply = FinishedReply(sender());
    QVariantList list;
    // Without a parsable body, such as the empty one after a lost connection, no signal goes out.
    // A JSON object parses and is emitted as an empty list.
    if (!reply || !ReadProblemTypes(LoggedBody(reply, "onGetProblemType"), &list)) return;
    emit studentProblemType(list);
}

void PWNetworkRequest::onGetWorkOrderStatus() {
    QNetworkReply* reply = FinishedReply(sender());
    QList<int> statuses;
    if (!reply || !ReadTicketStatuses(LoggedBody(reply, "onGetWorkOrderStatus"), &statuses)) {
        return;
    }
    emit workOrderStatus(statuses);
}

void PWNetworkRequest::onSendStudentProblem() {
    QNetworkReply* reply = FinishedReply(sender());
    if (!reply) return;
    const QByteArray body = LoggedBody(reply, "onSendStudentProblem data ");
    const bool success = IsJsonBody(body);
    if (success) qDebug() << "onSendStudentProblem" << QJsonDocument::fromJson(body);
    // Emitted for failures as well: an empty body does not parse, so the receiver hears false
    // instead of waiting.
    emit workOrderSendStatus(success);
}

void PWNetworkRequest::onColInfo() {
    // Needed even though the body is ignored, since this call is what schedules the reply's
    // deletion.
    QNetworkReply* reply = FinishedReply(sender());
    if (reply && reply->error() == QNetworkReply::NoError) {
        qDebug() << "PWNetworkRequest::onColInfo";
    }
}
