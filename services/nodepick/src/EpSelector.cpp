/*
 * Finds the host with the lowest ping delay for one node. start queues RequestEpList on the
 * selector's own pool; that job fetches the host lists, queues itself again after a failure, and
 * then posts one PingHost job for each host of the wanted list. Those jobs share the delay map and
 * the finished count under m_mutex, and the last one to finish runs Choose, which reports to the
 * listener. The listener pointer is atomic and is loaded once before each use, because setListener
 * can change it meanwhile.
 */
#include "EpSelector.h"

#include <algorithm>

#include "JsonRead.h"
#include "NodeHttpClient.h"
#include "NodePick/NodeListener.h"
#include "NodePick/Ping.h"
#include "Output.h"
#include "ketu/os/settings.h"

namespace nodepick {

namespace {

constexpr int kEpListTimeoutSeconds = 5;
constexpr int kMaxEpFailures = 3;
constexpr char kTokenKey[] = "nodepick.eplist.token";
constexpr char kDefaultToken[] = "Qw7tRb2LxZe5NcUa8YpKd3MfHs6Gj1";

void AppendStrings(const Json::Value& array, std::list<std::string>& out) {
    for (const Json::Value& item : array) {
        if (item.isString()) out.push_back(item.asString());
    }
}

}  // namespace

std::string EpListToken() {
    return ketu::os::GetSetting(kTokenKey, kDefaultToken);
}

std::vector<std::pair<std::string, unsigned>> RankByDelay(
    const std::map<std::string, unsigned>& delays) {
    // A map cannot be sorted by value, so its pairs are copied out in host-text order first. With
    // a at 30, b at 12 and c at 12 the stable sort gives b, c, a.
    std::vector<std::pair<std::string, unsigned>> ranked(delays.begin(), delays.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return ranked;
}

bool ParseEpList(const std::string& body, std::list<std::string>& cn, std::list<std::string>& fgn) {
    Json::Value root;
    if (!ParseJson(body, root) || !root.isObject()) return false;
    const Json::Value* error = FindMember(root, "errno");
    int errorValue = 0;
    if (!error || !ReadInt(*error, errorValue) || errorValue != 0) return false;
    const Json::Value* info = FindMember(root, "info");
    if (!info || !info->isObject()) return false;
    const Json::Value* cnArray = info->find("CN", "CN" + 2);
    const Json::Value* fgnArray = info->find("FGN", "FGN" + 3);
    if (!cnArray || !fgnArray || !cnArray->isArray() || !fgnArray->isArray()) return false;
    // Appending starts after every check has passed, which is what leaves both lists untouched
    // when a reply is refused.
    AppendStrings(*cnArray, cn);
    AppendStrings(*fgnArray, fgn);
    return true;
}

EpSelector::EpSelector(NodeListener* listener, int needNodeType, int nodeType)
    : m_nodeType(nodeType), m_listener(listener), m_needNodeType(needNodeType) {}

EpSelector::~EpSelector() = default;  // the pool, declared last, is shut down first

void EpSelector::start(const std::string& nodeUrl) {
    // Stored before the job is posted, since the job reads it without a lock.
    m_nodeUrl = nodeUrl;
    m_pool.post([this] { RequestEpList(); });
}

void EpSelector::RequestEpList() {
    const NodeHttpResult reply = NodeHttpClient::Instance().Get(
        m_nodeUrl, {"Authorization: Bearer " + EpListToken()}, kEpListTimeoutSeconds);
    // ok speaks of the transfer alone, so an HTTP error page with a body passes here and is left
    // for ParseEpList to refuse.
    if (!reply.ok || reply.body.empty()) {
        PrintLine("get EP failed" + reply.body);
        // The first and second failures in a row queue another try at once; the third brings the
        // count to 3, resets it and tells the listener.
        if (++m_epFailures < kMaxEpFailures) {
            m_pool.post([this] { RequestEpList(); });
            return;
        }
        m_epFailures = 0;
        if (NodeListener* listener = m_listener.load()) {
            listener->onEpListFailed(m_nodeType, m_nodeUrl);
        }
        return;
    }
    if (m_epFailures > 0) {
        if (NodeListener* listener = m_listener.load()) listener->onEpListRecovered();
        m_epFailures = 0;
    }
    ParseEpList(reply.body, m_cnList, m_fgnList);

    const std::list<std::string>* chosen = nullptr;
    if (m_needNodeType == 0) {
        chosen = &m_cnList;
    } else if (m_needNodeType == 1) {
        chosen = &m_fgnList;
    } else {
        PrintLine("need node type cant empty");
        return;
    }
    if (chosen->empty()) {
        PrintLine(m_needNodeType == 0 ? "cnNodeList empty" : "fgnNodeList empty");
        return;
    }
    for (const std::string& host : *chosen) {
        // The job holds its own copies of the host and the list size, so it reads neither list
        // later.
        m_pool.post([this, host, size = chosen->size()] { PingHost(host, size); });
    }
}

void EpSelector::PingHost(const std::string& host, size_t listSize) {
    Ping ping;
    const icmp_user_opt result = ping.startPing({host});
    // Taken after the ping, so that hosts are pinged side by side and the lock covers just the
    // bookkeeping.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Integer average: 50 ms over 4 replies is stored as 12. A host without replies gets no entry,
    // and a host listed twice keeps its first delay.
    if (result.received > 0) m_delays.emplace(host, result.total / result.received);
    // Silent and repeated hosts count as finished too; otherwise the total would not reach
    // listSize and nothing would be chosen.
    if (static_cast<size_t>(++m_finished) == listSize) Choose();
}

// Runs with m_mutex held by PingHost, the listener call included, so nothing here may lock that
// mutex again.
void EpSelector::Choose() {
    if (m_delays.empty()) {
        Print("EpPingResult error");
        return;
    }
    const auto ranked = RankByDelay(m_delays);
    for (const auto& entry : ranked) {
        PrintLine(entry.first + ": " + std::to_string(entry.second));
    }
    if (NodeListener* listener = m_listener.load()) {
        listener->onEpSelected(m_nodeType, m_nodeUrl, ranked.front().first,
                               static_cast<int>(ranked.front().second));
    }
}

}  // namespace nodepick
