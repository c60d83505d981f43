/*
 * Extracts single values from the services' JSON replies. The readers first pass the body through
 * ParseBody; after that, missing or mistyped members fall back to 0 or an empty list instead of
 * failing.
 */
#include "roomservice/ServiceReplies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace {

bool ParseBody(const QByteArray& body, QJsonDocument* document) {
    QJsonParseError error{};
    *document = QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError && !document->isNull();
}

// A whole number, or a text of decimal digits; 0 otherwise.
int64_t ReadInt64(const QJsonValue& value) {
    if (value.isDouble()) {
        // Beyond the range of 64 bits (or not a number) there is no time.
        const double number = value.toDouble();
        // Written as a negated range test so that NaN, which fails both comparisons, is rejected
        // too. The bound lies just inside 2^63, about 9.22e18, beyond which the cast would be
        // undefined.
        if (!(number > -9.2e18 && number < 9.2e18)) return 0;
        return static_cast<int64_t>(number);
    }
    if (value.isString()) {
        bool ok = false;
        const qlonglong number = value.toString().toLongLong(&ok);
        // A text with other characters or too large for 64 bits leaves ok false and gives 0.
        return ok ? number : 0;
    }
    return 0;
}

}  // namespace

int64_t ReadServerTime(const QByteArray& body) {
    QJsonDocument document;
    if (!ParseBody(body, &document)) return 0;
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("code")).toInt(0) != 0) return 0;
    return ReadInt64(
        root.value(QStringLiteral("data")).toObject().value(QStringLiteral("serverTime")));
}

bool ReadProblemTypes(const QByteArray& body, QVariantList* list) {
    QJsonDocument document;
    if (!ParseBody(body, &document)) return false;
    *list = document.array().toVariantList();
    return true;
}

bool ReadTicketStatuses(const QByteArray& body, QList<int>* statuses) {
    QJsonDocument document;
    if (!ParseBody(body, &document)) return false;
    // Reached only after a successful parse, so a bad body leaves the caller's list as it was.
    statuses->clear();
    for (const QJsonValue& ticket : document.array()) {
        // An element that is not an object still adds a 0, so positions keep matching the reply's
        // tickets.
        statuses->append(ticket.toObject().value(QStringLiteral("status")).toInt(0));
    }
    return true;
}

bool IsJsonBody(const QByteArray& body) {
    QJsonDocument document;
    return ParseBody(body, &document);
}
