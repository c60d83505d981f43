// What the access-node selection reports to its user. Calls arrive on NodePick's pool threads.
#pragma once

#include <string>

#include "NodePick/NodePickExport.h"

namespace nodepick {

class NODEPICK_EXPORT NodeListener {
public:
    NodeListener();
    NodeListener(const NodeListener& other);
    NodeListener& operator=(const NodeListener& other);
    virtual ~NodeListener();

    // The node-service request failed for the third time in a row.
    virtual void onATNodeFailed() = 0;
    // A node-service request succeeded after one or two failures in a row.
    virtual void onATNodeRecovered() = 0;
    // The entry-point list request failed for the third time in a row.
    virtual void onEpListFailed(int nodeType, const std::string& nodeUrl) = 0;
    // An entry-point list request succeeded after one or two failures in a row.
    virtual void onEpListRecovered() = 0;
    // The fastest host of the wanted list.
    virtual void onEpSelected(int nodeType, const std::string& nodeUrl, const std::string& host,
                              int delayMs) = 0;
};

}  // namespace nodepick
