/*
 * Turns library messages into Qt signals, one per message type, so that the dialogs' code needs no
 * knowledge of the library's thread. It keeps no state and leaves the JSON inside the text to the
 * receivers.
 */
#include "update/UpdateFilter.h"

#include "browser/ZRMessageRef.h"
#include "browser/ZRMessageTypes.h"

// No parent, because the manager holds it in a shared_ptr; a QObject parent would delete it a
// second time.
UpdateFilter::UpdateFilter() : QObject(nullptr) {}

UpdateFilter::~UpdateFilter() = default;

bool UpdateFilter::Accept(int type) {
    // Relies on the update types being consecutive: 7 and 11 pass, 6 and 12 do not.
    return type >= kMsgNewVersion && type <= kMsgAppClose;
}

bool UpdateFilter::HandleMessage(std::shared_ptr<ZRMessageRef> message) {
    if (!message) return false;
    const QString data = QString::fromUtf8(message->GetData());
    switch (message->GetType()) {
        case kMsgNewVersion:
            emit signal_newVersionAvailable(data);
            return true;
        case kMsgLatestVersion:
            // This signal carries no text, so the message's data is dropped.
            emit signal_verisonLatest();
            return true;
        case kMsgUpdateProgress:
            emit signal_donwloadProgress(data);
            return true;
        case kMsgUpdateResult:
            emit signal_downloadResult(data);
            return true;
        case kMsgAppClose:
            emit signal_wantAppExit(data);
            return true;
        default:
            return false;
    }
}
