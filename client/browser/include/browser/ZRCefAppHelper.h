// The client's single adapter over the browser library: configuration, settings, the outgoing
// message stream, and the dispatch of incoming messages to the registered filters.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/ZRSingleton.h"
#include "cefkit/CefKit.h"

class ZRMessageRef;
class ZRMsgFilter;

class ZRCefAppHelper : public ZRSingleton<ZRCefAppHelper> {
public:
    // Query functions "cefQuery" and "cefQueryCancel". Returns 0.
    int AppConfig();
    int AppRun(int argc, char** argv);
    // Reads one setting (operation 0 = read) into `value`; "" when unset.
    void GetCefSetting(int operation, const std::string& key, std::string& value);

    // Any thread. The library copies the record before it returns.
    void PostMessage(const std::shared_ptr<ZRMessageRef>& message);
    // Message 14: name = query id, data = reply, number1 0 or -100.
    void PostQueryReply(const std::string& queryId, const std::string& reply, int number1);

    // Filters see messages in registration order. Changes made from inside a filter's Accept or
    // HandleMessage take effect once that message is done.
    void RegisterFilter(const std::shared_ptr<ZRMsgFilter>& filter);
    // Removes every entry of that filter.
    void UnregisterFilter(const std::shared_ptr<ZRMsgFilter>& filter);
    size_t FilterCount() const;

    // Registers the message handler and starts the library's loop (returns at once).
    void Start();
    // Closes every browser and releases the library. Returns 0.
    int Release();

    // The handler registered with the library: copies the record and offers it to the filters,
    // one message at a time for all threads. Returns 0.
    static int OnCefMessage(const CefKit_Message* message);

private:
    friend class ZRSingleton<ZRCefAppHelper>;
    ZRCefAppHelper();
    ~ZRCefAppHelper() override = default;

    void Dispatch(const std::shared_ptr<ZRMessageRef>& message);
    void ApplyPendingChanges();

    struct PendingChange {
        bool add;
        std::shared_ptr<ZRMsgFilter> filter;
    };

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<ZRMsgFilter>> m_filters;
    std::vector<PendingChange> m_pending;  // made by filters during a dispatch
};
