// A page event: one name the page's queries can carry ("name:json"), the fields it reads from the
// JSON text, and the listener whose answer becomes the query's reply.
#pragma once

#include <QString>
#include <string>

#include "PwCommon/Json.h"
#include "pagedata/ZRJSPageData.h"

class ZRJSBridgeBaseEvent;

// Listener of page events. Tells events apart by GetName() and reads their fields through the
// event's own class. Called on the GUI thread.
class ZRJSEventHandler {
public:
    virtual ~ZRJSEventHandler() = default;
    virtual QString OnJSEvent(ZRJSBridgeBaseEvent* event) = 0;
};

class ZRJSBridgeBaseEvent {
public:
    explicit ZRJSBridgeBaseEvent(ZRJSEventHandler* listener = nullptr) : m_listener(listener) {}
    virtual ~ZRJSBridgeBaseEvent() = default;
    ZRJSBridgeBaseEvent(const ZRJSBridgeBaseEvent&) = delete;
    ZRJSBridgeBaseEvent& operator=(const ZRJSBridgeBaseEvent&) = delete;

    virtual QString GetName() const = 0;
    // The page bridge passes the query's data as both `request` and `data`. Returns the reply.
    // A JSON value of the wrong kind throws Json::LogicError; the bridge answers -100.
    virtual QString Handle(const QString& queryId, const QString& request, const QString& data);
    // True when the bridge holds the query and the listener answers it later.
    virtual bool IsRetain() const { return false; }

    QString GetQueryId() const { return m_queryId; }
    ZRJSEventHandler* GetListener() const { return m_listener; }

protected:
    // Stores the query id and asks the listener; "" without one.
    QString Answer(const QString& queryId);

    ZRJSEventHandler* m_listener;  // not owned
    QString m_queryId;
};

// An event that reads fields from its JSON text. Fields keep their values from one query to the
// next unless the event empties a list first.
class ZRJSDataEvent : public ZRJSBridgeBaseEvent {
public:
    using ZRJSBridgeBaseEvent::ZRJSBridgeBaseEvent;

    QString Handle(const QString& queryId, const QString& request, const QString& data) override;

protected:
    // Lists that are emptied before each non-empty request.
    virtual void ClearLists() {}
    // Reads the fields from a parsed, non-null root.
    virtual void ReadFields(const Json::Value& root) = 0;
    // Fields that follow from the stored ones; runs on every query, parsed or not.
    virtual void DeriveFields() {}
};
