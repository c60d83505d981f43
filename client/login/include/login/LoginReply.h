// The classroom services' answers to the token exchange and the classroom entry.
#pragma once

#include <QByteArray>
#include <QString>

struct LoginReply {
    bool isJson = false;
    int code = 0;  // "code": a text read as a base-10 number, a whole number as it is, else 0
    QString msg;
    // Members of "data"; empty when missing or not texts.
    QString tokenType;
    QString accessToken;
    QString tokenUrl;
};

LoginReply ParseLoginReply(const QByteArray& body);
