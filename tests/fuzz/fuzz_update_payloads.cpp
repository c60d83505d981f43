// The update messages' JSON records (7, 9, 10) as the library delivers them, and what the
// download dialog computes from them. Any memory fault or undefined behaviour is a finding.
#include <QString>
#include <QtGlobal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "update/UpdatePayloads.h"
#include "update/UpdateRules.h"

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (qInstallMessageHandler(Quiet), true);
    (void)quiet;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));

    UpdateOffer offer;
    if (ParseUpdateOffer(text, &offer)) (void)PromptFor(offer.strategy);

    UpdateProgress progress;
    if (ParseUpdateProgress(text, &progress)) {
        for (bool forced : {false, true}) {
            const ProgressView view = ProgressViewFor(progress.total, progress.now, forced);
            if (view.barChanges && view.percentText.isEmpty()) __builtin_trap();
        }
    }

    UpdateResult result;
    if (ParseUpdateResult(text, &result)) {
        (void)ResultActionFor(result.result);
        (void)ResultText(false, result.msg);
    }
    return 0;
}
