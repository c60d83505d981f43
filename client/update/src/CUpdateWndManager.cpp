/*
 * Leads the user through an update, driven by messages from the browser library. A new-version
 * record opens the prompt, whose result decides which messages are posted and whether the download
 * dialog runs. That dialog's nested event loop runs inside slot_newVersionAvailable, and meanwhile
 * the progress and result slots reach the dialog through downloading_; with no dialog there they
 * drop their records. Outgoing messages pass through Post, which tags them with this manager's
 * identity.
 */
#include "update/CUpdateWndManager.h"

#include <QApplication>
#include <QMainWindow>
#include <atomic>

#include "browser/ZRCefAppHelper.h"
#include "browser/ZRMessageRef.h"
#include "browser/ZRMessageTypes.h"
#include "update/DialogUpdate.h"
#include "update/DialogUpdating.h"
#include "update/UpdateFilter.h"
#include "update/UpdatePayloads.h"
#include "update/UpdateRules.h"
#include "widgets/FramelessKit.h"

namespace {

// Deletes a dialog when the slot ends, unless its parent took it with it first.
struct DeleteAtEnd {
    QPointer<QWidget> widget;
    ~DeleteAtEnd() { delete widget.data(); }
};

// The first manager gets 1, the next 2; the atomic increment keeps them distinct even across
// threads.
int NextIdentity() {
    static std::atomic<int> last{0};
    return ++last;
}

}  // namespace

CUpdateWndManager::CUpdateWndManager(QObject* parent)
    : CUpdateWndManager(parent, [](const std::shared_ptr<ZRMessageRef>& message) {
          ZRCefAppHelper::Instance()->PostMessage(message);
      }) {}

// The connections use the default type, which compares the emitting thread with this object's
// thread at each emit. That is what queues the slots, so the manager must live on the GUI thread.
CUpdateWndManager::CUpdateWndManager(QObject* parent, Sender sender)
    : QObject(parent),
      sender_(std::move(sender)),
      identity_(NextIdentity()),
      filter_(std::make_shared<UpdateFilter>()) {
    ZRCefAppHelper::Instance()->RegisterFilter(filter_);
    // The filter emits on the library's thread: these run queued on ours.
    connect(filter_.get(), &UpdateFilter::signal_newVersionAvailable, this,
            &CUpdateWndManager::slot_newVersionAvailable);
    connect(filter_.get(), &UpdateFilter::signal_verisonLatest, this,
            &CUpdateWndManager::slot_verisonLatest);
    connect(filter_.get(), &UpdateFilter::signal_donwloadProgress, this,
            &CUpdateWndManager::slot_donwloadProgress);
    connect(filter_.get(), &UpdateFilter::signal_downloadResult, this,
            &CUpdateWndManager::slot_downloadResult);
    connect(filter_.get(), &UpdateFilter::signal_wantAppExit, this,
            &CUpdateWndManager::slot_wantAppExit);
}

CUpdateWndManager::~CUpdateWndManager() {
    ZRCefAppHelper::Instance()->UnregisterFilter(filter_);
    // The filter is shared and may outlive this object, so its connections are cut here as well.
    filter_->disconnect(this);
}

void CUpdateWndManager::Post(int type) {
    if (sender_) sender_(ZRMessageRef::Create(type, "", "", 0, identity_));
}

void CUpdateWndManager::CheckUpdate() {
    Post(kMsgUpdateCheck);
}

void CUpdateWndManager::DeclineUpdate() {
    Post(kMsgUpdateDeclined);
}

void CUpdateWndManager::slot_newVersionAvailable(QString notes) {
    UpdateOffer offer;
    // An unreadable record leaves the strategy and version of the previous offer in place.
    if (!ParseUpdateOffer(notes, &offer)) return;
    strategy_ = offer.strategy;
    version_ = offer.version;
    const UpdatePrompt prompt = PromptFor(offer.strategy);
    if (prompt == UpdatePrompt::None) {
        DeclineUpdate();
        return;
    }
    const bool forced = prompt == UpdatePrompt::Forced;
    // Null when the parent is no main window; the dialogs then have no owner, and DeleteAtEnd
    // alone deletes them.
    QWidget* owner = qobject_cast<QMainWindow*>(parent());

    // Both dialogs run nested event loops: the window (and this manager with it) may go
    // meanwhile, so neither is held on the stack.
    QPointer<CUpdateWndManager> self(this);
    QPointer<DialogUpdate> dialog = new DialogUpdate(owner);
    const DeleteAtEnd promptEnd{dialog.data()};
    if (forced) {
        dialog->SetForced(offer.version, offer.notes);
    } else {
        dialog->SetRecommended(offer.version, offer.notes);
    }
    const int chosen = dialog->exec();
    // The nested loop may have destroyed this object, so no member may be touched before this
    // check; `chosen` is a local and stays valid.
    if (!self) return;
    for (int type : MessagesAfterPrompt(chosen)) Post(type);
    if (chosen != 1) return;

    auto* downloading = new DialogUpdating(owner);
    downloading->SetForced(forced);
    downloading->Reset();
    // Set before exec(), because the records for the dialog arrive while exec() is running.
    downloading_ = downloading;
    int downloaded = 0;
    {
        // The guard has its own block so that the dialog is deleted before the check of `self`,
        // also when the manager is gone, and before the closing messages are posted.
        const DeleteAtEnd downloadEnd{downloading};
        downloaded = downloading->exec();
    }
    if (!self) return;
    downloading_ = nullptr;
    for (int type : MessagesAfterDownload(downloaded)) Post(type);
}

void CUpdateWndManager::slot_verisonLatest() {}

void CUpdateWndManager::slot_donwloadProgress(QString progress) {
    if (!downloading_) return;
    UpdateProgress record;
    if (!ParseUpdateProgress(progress, &record)) return;
    downloading_->SetProgress(record.total, record.now);
}

void CUpdateWndManager::slot_downloadResult(QString reslut) {
    if (!downloading_) return;
    UpdateResult record;
    if (!ParseUpdateResult(reslut, &record)) return;
    switch (ResultActionFor(record.result)) {
        case ResultAction::SucceededAndClose:
            downloading_->SetResult(true, SuccessText());
            // Makes the exec() in slot_newVersionAvailable return 1 once this slot is done; that
            // slot then posts MessagesAfterDownload(1).
            downloading_->accept();
            break;
        case ResultAction::Failed:
            // The dialog stays open so that the user can read the failure; closing it ends exec()
            // with 0.
            downloading_->SetResult(false, FailureText());
            break;
        case ResultAction::None:
            break;
    }
}

void CUpdateWndManager::slot_wantAppExit(QString) {
    // Closing goes through the window system, which CDialogBase refuses as the
    // system's close request: our own dialogs are closed by us first.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // inherits() compares class names up the hierarchy, so it finds DialogUpdate and
        // DialogUpdating alike. Hidden dialogs are left alone.
        if (widget->isVisible() && widget->inherits("CDialogBase")) widget->close();
    }
    CloseAllWindows();
}
