// The classroom service requests of a native class: the service's clock, the help-problem
// types, the status of the student's help tickets, sending a ticket, and the terminal
// information posted to the gateway. Replies come back as signals. GUI thread only.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <cstdint>

#include "roomservice/PWHelpRequest.h"

class QNetworkAccessManager;
class QNetworkRequest;
class QUrl;

class PWNetworkRequest : public QObject {
    Q_OBJECT

public:
    static PWNetworkRequest& Instance();

    void getServerTime();
    void getStudentProblemType();
    void getWorkOrderStatus(QString classroomId);
    void sendStudentProblem(PWHelpRequest request);
    // body goes out in the local 8-bit code page.
    void SendTerminalInfo(QString classroomId, QString body);

    // The ticket's JSON body (indented, keys sorted).
    static QByteArray HelpRequestBody(const PWHelpRequest& request);

signals:
    void studentProblemType(QVariantList list);
    void workOrderSendStatus(bool bSuccess);
    void workOrderStatus(QList<int> list);
    void serverTime(int64_t sTime);

private slots:
    void onInterfaceError(QNetworkReply::NetworkError code);
    void onGetProblemType();
    void onSendStudentProblem();
    void onGetWorkOrderStatus();
    void onGetServerTime();
    void onColInfo();

private:
    PWNetworkRequest();
    ~PWNetworkRequest() override = default;

    QNetworkAccessManager* Network();
    QNetworkRequest BuildRequest(const QUrl& url) const;
    // Connects the reply's error signal (when watched) and its end to the handler.
    void Track(QNetworkReply* reply, const char* name, bool watchErrors,
               void (PWNetworkRequest::*finished)());

    QNetworkAccessManager* m_network = nullptr;
    QString m_baseUrl;
};
