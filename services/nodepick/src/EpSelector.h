// One selection for one node: fetches the node's host lists, pings the wanted list and reports
// the fastest host.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ThreadPool.h"

namespace nodepick {

class NodeListener;

// Hosts ordered by delay, ascending; equal delays keep the map's host-text order.
std::vector<std::pair<std::string, unsigned>> RankByDelay(
    const std::map<std::string, unsigned>& delays);

// Reads an entry-point list reply into the two lists; false (lists untouched) when the reply
// is not accepted.
bool ParseEpList(const std::string& body, std::list<std::string>& cn, std::list<std::string>& fgn);

// The bearer token of the entry-point list service (setting "nodepick.eplist.token").
std::string EpListToken();

class EpSelector {
public:
    EpSelector(NodeListener* listener, int needNodeType, int nodeType);
    // Shuts the pool down: a running request or ping finishes, queued ones are dropped.
    ~EpSelector();
    EpSelector(const EpSelector&) = delete;
    EpSelector& operator=(const EpSelector&) = delete;

    void start(const std::string& nodeUrl);
    void setListener(NodeListener* listener) { m_listener.store(listener); }

private:
    void RequestEpList();
    void PingHost(const std::string& host, size_t listSize);
    void Choose();

    int m_nodeType;
    std::string m_nodeUrl;
    std::mutex m_mutex;
    int m_epFailures = 0;
    std::list<std::string> m_cnList;
    std::list<std::string> m_fgnList;
    std::map<std::string, unsigned> m_delays;
    std::atomic<NodeListener*> m_listener;
    int m_needNodeType;
    int m_finished = 0;
    ThreadPool m_pool{4};  // last: its workers stop before the members they use go
};

}  // namespace nodepick
