/*
 * Carries page queries from the library thread to the registered events on the GUI thread and
 * posts their answers back. HandleMessage queues OnQuery, which splits the text, looks the name up
 * in m_events, and either replies at once or puts the id in m_retained until onCallbackRetainMsg
 * answers it. The listen id and the retained ids each have a mutex because several threads use
 * them; m_events has none and must stay on the GUI thread. Scripts and callbacks leave as messages
 * addressed to GetTarget().
 */
#include "bridge/CefJSBridge.h"

#include <QDebug>
#include <QMutexLocker>
#include <exception>

#include "bridge/ZRJSBridgeBaseEvent.h"
#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"
#include "browser/ZRMessageTypes.h"

CefJSBridge::CefJSBridge(QObject* parent) : QObject(parent) {}

CefJSBridge::~CefJSBridge() {
    qDebug() << "CefJSBridge::~CefJSBridge() 1";
    m_events.clear();
}

bool CefJSBridge::Accept(int type) {
    switch (type) {
        case kMsgQuery:
        case kMsgQueryCanceled:
        case kMsgOpenUrl:
        case kMsgSystemInfoTimer:
            return true;
        case kMsgScreenshot:
        case kMsgScreenImage:
            // Emitted here because returning false means this bridge does not claim the message.
            // The type itself becomes the action number, with empty data.
            emit KetuAction(type, QString());
            return false;
        default:
            return false;
    }
}

bool CefJSBridge::HandleMessage(std::shared_ptr<ZRMessageRef> message) {
    if (!message) return true;
    switch (message->GetType()) {
        case kMsgQuery: {
            const QString request = QString::fromUtf8(message->GetData());
            if (request.isEmpty()) return true;
            const QString queryId = QString::fromUtf8(message->GetName());
            // The lambda copies both strings, so it does not depend on the message staying alive.
            // With this object as context, Qt drops the call if the bridge is destroyed first.
            QMetaObject::invokeMethod(
                this, [this, queryId, request] { OnQuery(queryId, request); },
                Qt::QueuedConnection);
            return true;
        }
        case kMsgQueryCanceled: {
            const QString queryId = QString::fromUtf8(message->GetName());
            // Removed at once, so that a late answer already waiting in the queue finds the id
            // gone and is dropped.
            RemoveRetainedQuery(queryId);
            // The query may still wait in the GUI thread's queue and be retained there after
            // this; the queued removal runs after it.
            QMetaObject::invokeMethod(
                this, [this, queryId] { OnQueryCanceled(queryId); }, Qt::QueuedConnection);
            return true;
        }
        case kMsgOpenUrl:
            emit KetuAction(kMsgOpenUrl, QString::fromUtf8(message->GetData()));
            return true;
        case kMsgSystemInfoTimer:
            emit KetuAction(kMsgSystemInfoTimer, QString::number(message->GetNumber1()));
            return true;
        default:
            return false;
    }
}

std::string CefJSBridge::GetListenId() const {
    std::lock_guard<std::mutex> lock(m_listenMutex);
    return m_listenId;
}

std::string CefJSBridge::GetTarget() const {
    // Works on one copy, so the test and the returned value agree even if the id changes
    // meanwhile.
    std::string listenId = GetListenId();
    if (!listenId.empty()) return listenId;
    return std::to_string(m_browserId.load());
}

void CefJSBridge::RegisterEvent(const std::shared_ptr<ZRJSBridgeBaseEvent>& event) {
    if (!event) return;
    m_events.emplace(event->GetName(), event);  // an existing name keeps its event
}

void CefJSBridge::UnregisterEvent(const std::shared_ptr<ZRJSBridgeBaseEvent>& event) {
    if (!event) return;
    m_events.erase(event->GetName());
}

void CefJSBridge::CallPageFunction(const std::string& name, const std::string& argument) {
    if (name.empty() || argument.empty()) return;
    // The argument is inserted unchanged and must already be a JavaScript expression: "show" with
    // {"a":1} gives bridge.show({"a":1}), and a string needs its own quotes.
    const std::string script = "bridge." + name + "(" + argument + ")";
    ZRCefAppHelper::Instance()->PostMessage(
        ZRMessageRef::Create(kMsgRunScript, GetTarget(), script, 0, 0));
}

void CefJSBridge::SendCallback(const std::string& name, const std::string& data) {
    if (name.empty() || data.empty()) return;
    ZRCefAppHelper::Instance()->PostMessage(
        ZRMessageRef::Create(kMsgCallback, GetTarget(), name + ":" + data, 0, 0));
}

void CefJSBridge::SendCallbackWithSize(const std::string& name, int /*reserved*/, int size,
                                       const std::string& data) {
    // Unlike SendCallback, this also posts when the name or data is empty. The size is sent as
    // given, not computed from the data.
    ZRCefAppHelper::Instance()->PostMessage(
        ZRMessageRef::Create(kMsgCallbackWithSize, GetTarget(), name + ":" + data, size, 0));
}

void CefJSBridge::PostRetainedReply(const QString& queryId, const QString& response) {
    // Queued even on the GUI thread: a listener may answer from inside Handle, before OnQuery has
    // retained the id, and a direct call would then be ignored.
    QMetaObject::invokeMethod(
        this, [this, queryId, response] { onCallbackRetainMsg(queryId, response); },
        Qt::QueuedConnection);
}

void CefJSBridge::RetainQuery(const QString& queryId) {
    QMutexLocker lock(&m_retainMutex);
    m_retained.append(queryId);
}

void CefJSBridge::RemoveRetainedQuery(const QString& queryId) {
    QMutexLocker lock(&m_retainMutex);
    m_retained.removeOne(queryId);
}

bool CefJSBridge::IsQueryRetained(const QString& queryId) const {
    QMutexLocker lock(&m_retainMutex);
    return m_retained.contains(queryId);
}

void CefJSBridge::SplitRequest(const QString& request, QString* name, QString* data) {
    // "camera:{"a":1}" has its colon at 6 and gives "camera" and {"a":1}; later colons stay in the
    // data. ":x" has it at 0, so all of it is the name.
    const int colon = request.indexOf(QLatin1Char(':'));
    if (colon >= 1) {
        *name = request.left(colon);
        *data = request.mid(colon + 1);
    } else {
        *name = request;
        data->clear();
    }
}

void CefJSBridge::OnQuery(QString query_id, QString request) {
    QString name;
    QString data;
    SplitRequest(request, &name, &data);

    if (name == QLatin1String("LISTEN_READY")) {
        // An id such as "12_3_7" gives the listen id "12_3". With fewer than two parts the old one
        // stays, and in both cases no reply is posted.
        const QStringList parts = query_id.split(QLatin1Char('_'));
        if (parts.size() >= 2) {
            std::lock_guard<std::mutex> lock(m_listenMutex);
            m_listenId = (parts[0] + QLatin1Char('_') + parts[1]).toStdString();
        }
        return;
    }

    const auto it = m_events.find(name);
    if (it == m_events.end()) return;
    // Held for the call: a listener may unregister the event while handling it.
    const std::shared_ptr<ZRJSBridgeBaseEvent> event = it->second;

    const std::string queryId = query_id.toStdString();
    QString reply;
    try {
        reply = event->Handle(query_id, data, data);
        // Checked after Handle, so an event that throws is answered with a failure below and never
        // retained.
        if (event->IsRetain()) {
            RetainQuery(query_id);
            return;
        }
        ZRCefAppHelper::Instance()->PostQueryReply(queryId, reply.toStdString(), 0);
    } catch (const std::exception& e) {
        qWarning() << "CefJSBridge::OnQuery" << name << "failed:" << e.what();
        // When Handle threw, the reply is still empty; the code alone tells the page of the
        // failure.
        ZRCefAppHelper::Instance()->PostQueryReply(queryId, reply.toStdString(), kQueryReplyFailed);
    } catch (...) {
        qWarning() << "CefJSBridge::OnQuery" << name << "failed";
        ZRCefAppHelper::Instance()->PostQueryReply(queryId, reply.toStdString(), kQueryReplyFailed);
    }
}

void CefJSBridge::OnQueryCanceled(QString query_id) {
    RemoveRetainedQuery(query_id);
}

void CefJSBridge::onCallbackRetainMsg(QString queryId, QString response) {
    {
        // The inner block releases the mutex before RemoveRetainedQuery locks it again; QMutex is
        // not recursive by default, so holding it would deadlock.
        QMutexLocker lock(&m_retainMutex);
        if (!m_retained.contains(queryId)) return;
    }
    ZRCefAppHelper::Instance()->PostQueryReply(queryId.toStdString(), response.toStdString(), 0);
    RemoveRetainedQuery(queryId);
}
