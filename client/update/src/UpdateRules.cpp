/*
 * Maps the updater's strings and dialog results to what the update windows show and which messages
 * are sent on. The functions keep no state, so each answer depends on the arguments alone.
 */
#include "update/UpdateRules.h"

#include <limits>

#include "browser/ZRMessageTypes.h"

// The match is exact and case-sensitive; an empty or unknown strategy means no prompt.
UpdatePrompt PromptFor(const QString& strategy) {
    if (strategy == QLatin1String("FORCE")) return UpdatePrompt::Forced;
    if (strategy == QLatin1String("RECOMMEND")) return UpdatePrompt::Recommended;
    return UpdatePrompt::None;
}

QVector<int> MessagesAfterPrompt(int result) {
    if (result == 1) return {kMsgUpdateAccepted};
    return {kMsgUpdateDeclined};
}

// Any result but 1 counts as a failure and sends two messages, the failure first and then the same
// decline as a refused prompt.
QVector<int> MessagesAfterDownload(int result) {
    if (result == 1) return {kMsgDownloadSucceeded};
    return {kMsgDownloadFailed, kMsgUpdateDeclined};
}

ProgressView ProgressViewFor(qint64 total, qint64 now, bool forced) {
    ProgressView view;
    view.buttonsVisible = !forced;
    // Without a positive total there is nothing to divide by, so the view goes back with only the
    // buttons decided.
    if (total <= 0) return view;
    view.barChanges = true;
    // Wide enough that no byte count the record can carry overflows.
    const __int128 percent = static_cast<__int128>(now) * 100 / total;
    // Division drops the fraction: total 3145728 and now 1048576 give 33, with the size text "1M /
    // 3M". The result is held to the qint64 range but not to 100, so a now above total shows more
    // than 100%.
    view.percent = percent > std::numeric_limits<qint64>::max() ? std::numeric_limits<qint64>::max()
                   : percent < std::numeric_limits<qint64>::min()
                       ? std::numeric_limits<qint64>::min()
                       : static_cast<qint64>(percent);
    view.percentText = QStringLiteral("%1%").arg(view.percent);
    view.sizeText = QStringLiteral("%1M / %2M").arg(now / 1048576).arg(total / 1048576);
    return view;
}

QString InitialPercentText() {
    return QStringLiteral("0%");
}

QString InitialSizeText() {
    return QStringLiteral("0M / 0M");
}

ResultAction ResultActionFor(const QString& result) {
    if (result == QLatin1String("SUCCESS")) return ResultAction::SucceededAndClose;
    if (result == QLatin1String("FAILED")) return ResultAction::Failed;
    return ResultAction::None;
}

QString SuccessText() {
    return QStringLiteral("下载成功");
}

QString FailureText() {
    return QStringLiteral("下载失败");
}

// Only a failure gets a default text; a success with empty text stays empty.
QString ResultText(bool success, const QString& text) {
    if (!success && text.isEmpty()) return FailureText();
    return text;
}
