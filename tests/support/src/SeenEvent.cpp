/*
 * Keeps the text of each request passed to Handle() in texts_, in order of arrival, and then lets
 * the base class answer as usual. The query methods search that list by whole text or by prefix.
 */
#include "testsupport/SeenEvent.h"

namespace testsupport {

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    // Searching backwards from position 0 can match only there, so the rest is not scanned.
    return text.rfind(prefix, 0) == 0;
}

}  // namespace

QString SeenEvent::GetName() const {
    return QStringLiteral("seen");
}

QString SeenEvent::Handle(const QString& queryId, const QString& request, const QString& data) {
    texts_.push_back(request.toStdString());
    return ZRJSBridgeBaseEvent::Handle(queryId, request, data);
}

int SeenEvent::Count(const std::string& text) const {
    int count = 0;
    for (const std::string& t : texts_) count += t == text;
    return count;
}

int SeenEvent::CountPrefix(const std::string& prefix) const {
    int count = 0;
    for (const std::string& t : texts_) count += StartsWith(t, prefix);
    return count;
}

std::vector<std::string> SeenEvent::WithPrefix(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& t : texts_) {
        if (StartsWith(t, prefix)) found.push_back(t.substr(prefix.size()));
    }
    return found;
}

// The earliest match wins. An empty result means either no match or nothing after the prefix.
std::string SeenEvent::After(const std::string& prefix) const {
    for (const std::string& t : texts_) {
        if (StartsWith(t, prefix)) return t.substr(prefix.size());
    }
    return std::string();
}

}  // namespace testsupport
