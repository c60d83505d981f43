// Connects the page in one browser to the client: page queries ("name:data") reach the page event
// registered under that name on the GUI thread and are answered at once or later; scripts and
// callbacks go the other way; the library's action messages become KetuAction.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "browser/ZRMsgFilter.h"

class ZRJSBridgeBaseEvent;

class CefJSBridge : public QObject, public ZRMsgFilter {
    Q_OBJECT

public:
    explicit CefJSBridge(QObject* parent = nullptr);
    ~CefJSBridge() override;

    // ZRMsgFilter, on a library thread. 27 and 28 emit KetuAction and are never consumed, so every
    // bridge sees them.
    bool Accept(int type) override;
    bool HandleMessage(std::shared_ptr<ZRMessageRef> message) override;

    void SetBrowserId(int id) { m_browserId.store(id); }
    int GetBrowserId() const { return m_browserId.load(); }
    // "browser_frame" of the page that sent "LISTEN_READY"; empty until then.
    std::string GetListenId() const;
    // The listen id, or the browser id while no listen id is known.
    std::string GetTarget() const;

    // GUI thread. A name registered twice keeps its first event.
    void RegisterEvent(const std::shared_ptr<ZRJSBridgeBaseEvent>& event);
    void UnregisterEvent(const std::shared_ptr<ZRJSBridgeBaseEvent>& event);

    // Any thread. Runs "bridge.<name>(<argument>)" in the page; nothing when either is empty.
    void CallPageFunction(const std::string& name, const std::string& argument);
    // Calls the page function `name` with `data`; nothing when either is empty.
    void SendCallback(const std::string& name, const std::string& data);
    void SendCallbackWithSize(const std::string& name, int reserved, int size,
                              const std::string& data);
    // Answers a retained query later; ignored when the query is no longer retained.
    void PostRetainedReply(const QString& queryId, const QString& response);

    void RetainQuery(const QString& queryId);
    void RemoveRetainedQuery(const QString& queryId);
    bool IsQueryRetained(const QString& queryId) const;

    // Splits a query at its first ':' (from index 1): "name:data"; else the whole text is the
    // name and the data is empty.
    static void SplitRequest(const QString& request, QString* name, QString* data);

signals:
    // Emitted on the library thread: connect queued.
    void KetuAction(int iId, QString strData);

public slots:
    void OnQuery(QString query_id, QString request);
    void OnQueryCanceled(QString query_id);
    void onCallbackRetainMsg(QString queryId, QString response);

private:
    std::atomic<int> m_browserId{0};
    mutable std::mutex m_listenMutex;  // the listen id is read by posts on any thread
    std::string m_listenId;
    mutable QMutex m_retainMutex;
    QStringList m_retained;
    std::map<QString, std::shared_ptr<ZRJSBridgeBaseEvent>> m_events;
};
