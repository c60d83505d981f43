/*
 * Turns the JSON texts of the updater into plain records. Each parser reads the text into an
 * object through ReadObject and copies the fields out by key. The caller's record is written only
 * after the text has parsed, so on false it keeps its former values.
 */
#include "update/UpdatePayloads.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// Empty or malformed text gives a null document and so false. Valid JSON whose top level is an
// array still returns true, with an empty object, and each field then reads as empty or 0.
bool ReadObject(const QString& text, QJsonObject* object) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isNull()) {
        qWarning().noquote() << "String NULL" << text;
        return false;
    }
    *object = document.object();
    return true;
}

// Counts travel as JSON strings: "1048576" gives 1048576, while a bare JSON number, a missing key
// or text that is not a number gives 0.
qint64 Count(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString().toLongLong();
}

QString Text(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

}  // namespace

bool ParseUpdateOffer(const QString& text, UpdateOffer* offer) {
    QJsonObject object;
    if (!ReadObject(text, &object)) return false;
    offer->strategy = Text(object, "strategy");
    offer->version = Text(object, "version");
    offer->notes = Text(object, "notes");
    return true;
}

bool ParseUpdateProgress(const QString& text, UpdateProgress* progress) {
    QJsonObject object;
    if (!ReadObject(text, &object)) return false;
    progress->total = Count(object, "total");
    progress->now = Count(object, "now");
    progress->speed = Count(object, "speed");
    return true;
}

bool ParseUpdateResult(const QString& text, UpdateResult* result) {
    QJsonObject object;
    if (!ReadObject(text, &object)) return false;
    result->result = Text(object, "result");
    result->msg = Text(object, "msg");
    return true;
}
