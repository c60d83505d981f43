// The updater's release notes, progress and result texts as the browser library turns them into
// the client's update messages.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>
#include <string>

#include "UpdateText.h"

namespace {

// What the library hands the client is always a JSON object with exactly these members.
void ExpectObject(const std::string& text, int members) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    if (!doc.isObject() || doc.object().size() != members) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cefkit::OfferText offer;
    if (cefkit::ReadReleaseNote(text, "1.0.0", &offer)) ExpectObject(offer.json, 3);
    std::string out;
    if (cefkit::ReadProgress(text, &out)) ExpectObject(out, 3);
    bool success = false;
    if (cefkit::ReadResult(text, &out, &success)) ExpectObject(out, 2);
    return 0;
}
