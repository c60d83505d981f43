/*
 * Asks the node service which type of node serves a room and keeps an EpSelector that matches the
 * answer. A direct call or a timer tick goes through QueueRequest, which checks the settings and
 * posts RequestNode to the pool. There the outcome updates the failure count, and a changed node
 * type replaces the selector and starts it on the node's URL. While requests run, the mutex guards
 * the count, the node type and the selector.
 */
#include "NodePick/ATNodeManager.h"

#include "ATNodeManagerPrivate.h"
#include "EpSelector.h"
#include "JsonRead.h"
#include "NodeHttpClient.h"
#include "NodePick/NodeListener.h"
#include "Output.h"

namespace nodepick {

namespace {

constexpr int kNodeTimeoutSeconds = 10;
constexpr int kMaxNodeFailures = 3;

struct NodeReply {
    std::string nodeUrl;
    int nodeType = 0;
};

// A body that isn't a JSON object gives the defaults, an empty URL and type 0, instead of an
// error.
NodeReply ReadNodeReply(const std::string& body) {
    NodeReply reply;
    Json::Value root;
    if (!ParseJson(body, root) || !root.isObject()) return reply;
    if (const Json::Value* url = FindMember(root, "nodeUrl"); url && url->isString()) {
        reply.nodeUrl = url->asString();
    }
    if (const Json::Value* type = FindMember(root, "nodeType")) {
        ReadInt(*type, reply.nodeType);
    }
    return reply;
}

}  // namespace

ATNodeManagerPrivate::ATNodeManagerPrivate() = default;

ATNodeManagerPrivate::~ATNodeManagerPrivate() {
    // Also waits when stopTimer() already asked: the thread uses this object until its end.
    if (!timer.expired()) timer.stopAndWait();
    PrintLine("timer destructed!");
    // A running request finishes (it may still swap the selector); queued ones are dropped.
    pool.reset();
    if (selector) {
        selector->setListener(nullptr);
        delete selector;
        selector = nullptr;
    }
}

// Checks on after a miss, so that one call prints every missing setting. A type of -1 counts as
// not set.
bool ATNodeManagerPrivate::Validate() const {
    bool valid = true;
    if (!listener.load()) {
        PrintLine("not set node listener");
        valid = false;
    }
    if (needNodeType == -1) {
        PrintLine("not set need node type");
        valid = false;
    }
    if (urlPrefix.empty()) {
        PrintLine("not set url");
        valid = false;
    }
    if (roomId.empty()) {
        PrintLine("not set roomId");
        valid = false;
    }
    if (token.empty()) {
        PrintLine("not set token");
        valid = false;
    }
    return valid;
}

// Timer ticks validate again here, so a tick after the listener was unregistered posts nothing.
void ATNodeManagerPrivate::QueueRequest() {
    if (!Validate()) return;
    pool->post([this] { RequestNode(); });
}

void ATNodeManagerPrivate::RequestNode() {
    const NodeHttpResult reply = NodeHttpClient::Instance().Get(
        urlPrefix + roomId, {"Authorization: " + token}, kNodeTimeoutSeconds);
    if (!reply.ok || reply.body.empty()) {
        PrintLine("get AT failed" + std::to_string(reply.status) + "**" +
                  std::to_string(reply.curlCode) + "***" + reply.body);
        bool report = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Failures 1 and 2 stay silent; the third reports and restarts the count at 0, so an
            // unbroken outage reports again at the sixth. A success right after a report finds 0
            // and announces no recovery.
            if (++failures >= kMaxNodeFailures) {
                failures = 0;
                report = true;
            }
        }
        // Called with the mutex released, since a listener that unregisters itself from this call
        // takes the same mutex.
        if (NodeListener* current = listener.load(); report && current) current->onATNodeFailed();
        return;
    }

    bool recovered = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (failures > 0) {
            failures = 0;
            recovered = true;
        }
    }
    if (NodeListener* current = listener.load(); recovered && current) {
        current->onATNodeRecovered();
    }

    const NodeReply node = ReadNodeReply(reply.body);
    std::lock_guard<std::mutex> lock(mutex);
    if (node.nodeType == currentNodeType) return;  // the selection made stands
    PrintLine("dealATNodeChange**" + std::to_string(currentNodeType) + "**" +
              std::to_string(node.nodeType));
    currentNodeType = node.nodeType;
    if (selector) {
        // Detached first, so that pings finishing during the delete have no listener to report to.
        selector->setListener(nullptr);
        delete selector;  // waits for its running pings
    }
    selector = new EpSelector(listener.load(), needNodeType, node.nodeType);
    selector->start(node.nodeUrl);
}

void ATNodeManagerPrivate::UnregisterListener() {
    // Cleared before locking: a request that builds its selector later reads null, and one that
    // already read the old pointer holds the mutex until its selector is stored, where the next
    // lines detach it.
    listener.store(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    if (selector) selector->setListener(nullptr);
}

ATNodeManager::ATNodeManager() : d_ptr(std::make_shared<ATNodeManagerPrivate>()) {}

ATNodeManager::~ATNodeManager() = default;

// Both managers then share one private part, released with the last of them.
ATNodeManager& ATNodeManager::operator=(const ATNodeManager& other) = default;

void ATNodeManager::setATUrl(const std::string& url) {
    d_ptr->urlPrefix = url;
}
void ATNodeManager::setRoomId(const std::string& roomId) {
    d_ptr->roomId = roomId;
}
void ATNodeManager::setToken(const std::string& token) {
    d_ptr->token = token;
}
void ATNodeManager::setNeedNodeType(int type) {
    d_ptr->needNodeType = type;
}
void ATNodeManager::registerNodeListener(NodeListener* listener) {
    d_ptr->listener.store(listener);
}
void ATNodeManager::unRegisterNodeListener() {
    d_ptr->UnregisterListener();
}

void ATNodeManager::getATNode() {
    d_ptr->QueueRequest();
}

void ATNodeManager::startTimer(int intervalMs) {
    if (!d_ptr->Validate()) return;
    ATNodeManagerPrivate* d = d_ptr.get();
    // Captures a plain pointer: a shared_ptr held by the timer would keep its own owner alive. The
    // destructor's wait for the timer keeps the pointer valid.
    d->timer.start(intervalMs, [d] { d->QueueRequest(); });
}

void ATNodeManager::stopTimer() {
    d_ptr->timer.expire(false);
}

ATNodeManagerPrivate* ATNodeManager::d_func() {
    return d_ptr.get();
}
const ATNodeManagerPrivate* ATNodeManager::d_func() const {
    return d_ptr.get();
}

}  // namespace nodepick
