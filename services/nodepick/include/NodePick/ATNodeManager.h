// Picks the fastest access host for a classroom: asks the node service which node serves the
// room, fetches that node's host lists, pings the wanted list and reports through a listener.
#pragma once

#include <memory>
#include <string>

#include "NodePick/NodePickExport.h"

namespace nodepick {

class ATNodeManagerPrivate;
class NodeListener;

class NODEPICK_EXPORT ATNodeManager {
public:
    ATNodeManager();
    // Waits for the timer thread and the running requests; never call it from a listener call.
    ~ATNodeManager();
    // Shares the other manager's private part; the last manager to go shuts it down.
    ATNodeManager& operator=(const ATNodeManager& other);

    // Node-service URL prefix; the room id is appended to it.
    void setATUrl(const std::string& url);
    void setRoomId(const std::string& roomId);
    // The user's token for the node service.
    void setToken(const std::string& token);
    // 0 probes the "CN" host list, 1 the "FGN" list.
    void setNeedNodeType(int type);
    void registerNodeListener(NodeListener* listener);  // not owned
    void unRegisterNodeListener();

    // Validates the settings and queues one node-service request.
    void getATNode();
    // Validates the settings and runs getATNode every interval.
    void startTimer(int intervalMs);
    // Asks the timer to stop; does not wait.
    void stopTimer();

    ATNodeManagerPrivate* d_func();
    const ATNodeManagerPrivate* d_func() const;

private:
    ATNodeManager(const ATNodeManager&) = delete;

    std::shared_ptr<ATNodeManagerPrivate> d_ptr;
};

}  // namespace nodepick
