/*
 * Parses a service answer into a flat LoginReply whose fields keep their defaults wherever the
 * body lacks a member or holds another type.
 */
#include "login/LoginReply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace {

int CodeOf(const QJsonValue& code) {
    // Both "200" and 200 give 200, while "abc" and 200.5 give 0.
    if (code.isString()) return code.toString().toInt(nullptr, 10);  // 0 when no number
    return code.toInt();                                             // 0 unless a whole number
}

}  // namespace

LoginReply ParseLoginReply(const QByteArray& body) {
    LoginReply reply;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) return reply;
    reply.isJson = true;
    // A valid body that is an array yields an empty object here: isJson stays true, with code 0
    // and empty texts.
    const QJsonObject root = document.object();
    reply.code = CodeOf(root.value(QStringLiteral("code")));
    reply.msg = root.value(QStringLiteral("msg")).toString();
    const QJsonObject data = root.value(QStringLiteral("data")).toObject();
    reply.tokenType = data.value(QStringLiteral("tokenType")).toString();
    reply.accessToken = data.value(QStringLiteral("accessToken")).toString();
    reply.tokenUrl = data.value(QStringLiteral("tokenUrl")).toString();
    return reply;
}
