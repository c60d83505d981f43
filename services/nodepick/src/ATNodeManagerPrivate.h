// The state of an ATNodeManager.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "TaskTimer.h"
#include "ThreadPool.h"

namespace nodepick {

class EpSelector;
class NodeListener;

class ATNodeManagerPrivate {
public:
    ATNodeManagerPrivate();
    ~ATNodeManagerPrivate();
    ATNodeManagerPrivate(const ATNodeManagerPrivate&) = delete;
    ATNodeManagerPrivate& operator=(const ATNodeManagerPrivate&) = delete;

    // Prints every missing setting; true when all are there.
    bool Validate() const;
    // Validates and queues one node-service request.
    void QueueRequest();
    void RequestNode();
    void UnregisterListener();

    std::mutex mutex;  // the current node type, the selector swap and the failure count
    std::string urlPrefix;
    std::string roomId;
    std::string token;
    int needNodeType = -1;
    int failures = 0;
    int currentNodeType = -1;
    std::atomic<NodeListener*> listener{nullptr};
    TaskTimer timer;
    EpSelector* selector = nullptr;
    std::unique_ptr<ThreadPool> pool = std::make_unique<ThreadPool>(4);
};

}  // namespace nodepick
