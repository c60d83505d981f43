/*
 * Checks the updater's JSON records and rewrites them as compact JSON with only the members the
 * client needs. Each Read function returns false on an unexpected record and leaves its outputs
 * untouched.
 */
#include "UpdateText.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <initializer_list>

namespace cefkit {

namespace {

// Text that is not a JSON object gives an empty object, so broken input shows up in the callers as
// a missing member.
QJsonObject ObjectOf(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// The named string members of a JSON object text, rewritten compact; false when one is not a
// string.
bool StringMembers(const std::string& text, std::initializer_list<const char*> names,
                   QJsonObject* out) {
    const QJsonObject object = ObjectOf(text);
    for (const char* name : names) {
        const QJsonValue value = object.value(QLatin1String(name));
        // out may already hold earlier members here; callers drop it on false.
        if (!value.isString()) return false;
        out->insert(QLatin1String(name), value);
    }
    return true;
}

std::string Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

// Only the title is required: a missing updateType or content becomes an empty string. Versions
// are compared as text, so "2.1" does not match "2.1.0".
bool ReadReleaseNote(const std::string& body, const std::string& clientVersion, OfferText* offer) {
    const QJsonObject data = ObjectOf(body).value(QLatin1String("data")).toObject();
    const QJsonValue title = data.value(QLatin1String("title"));
    if (!title.isString()) return false;
    const QString strategy = data.value(QLatin1String("updateType")).toString();
    offer->strategy = strategy.toStdString();
    offer->latest = title.toString().toStdString() == clientVersion;
    QJsonObject json;
    json.insert(QStringLiteral("strategy"), strategy);
    json.insert(QStringLiteral("version"), title);
    json.insert(QStringLiteral("notes"), data.value(QLatin1String("content")).toString());
    offer->json = Compact(json);
    return true;
}

bool ReadProgress(const std::string& json, std::string* out) {
    QJsonObject progress;
    if (!StringMembers(json, {"total", "now", "speed"}, &progress)) return false;
    *out = Compact(progress);
    return true;
}

// The return value tells whether the record was readable, success whether it says exactly
// "SUCCESS"; a reported failure therefore returns true with success false.
bool ReadResult(const std::string& json, std::string* out, bool* success) {
    QJsonObject result;
    if (!StringMembers(json, {"result", "msg"}, &result)) return false;
    *success = result.value(QLatin1String("result")).toString() == QLatin1String("SUCCESS");
    *out = Compact(result);
    return true;
}

}  // namespace cefkit
