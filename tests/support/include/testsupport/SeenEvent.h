// The page event "seen": a test page reports back with cefQuery({request: 'seen:' + text}), and
// the test reads the texts in the order they came. Handled and read on the GUI thread.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "bridge/ZRJSBridgeBaseEvent.h"

namespace testsupport {

class SeenEvent : public ZRJSBridgeBaseEvent {
public:
    QString GetName() const override;
    // Records the text; the reply is the base event's (no listener: "").
    QString Handle(const QString& queryId, const QString& request, const QString& data) override;

    const std::vector<std::string>& texts() const { return texts_; }
    void Clear() { texts_.clear(); }

    // Reports equal to the text.
    int Count(const std::string& text) const;
    // Reports that begin with the prefix.
    int CountPrefix(const std::string& prefix) const;
    // What follows the prefix in each report that has it, in order.
    std::vector<std::string> WithPrefix(const std::string& prefix) const;
    // What follows the prefix in the first report that has it; "" when none has (CountPrefix
    // tells an empty rest from none).
    std::string After(const std::string& prefix) const;

private:
    std::vector<std::string> texts_;
};

}  // namespace testsupport
