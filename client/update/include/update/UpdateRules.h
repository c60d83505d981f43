// What the update prompt does, without its widgets: which prompt a new version gets, what the
// client reports when a dialog ends, what the download dialog shows for a progress or result
// record.
#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

enum class UpdatePrompt {
    None,         // nothing shown; the update is declined at once
    Forced,       // no way to put it off
    Recommended,  // "later" and the close button are offered
};

UpdatePrompt PromptFor(const QString& strategy);

// The messages posted when the prompt ends with `result` (1: the update button); the download
// dialog runs after them exactly when the result is 1.
QVector<int> MessagesAfterPrompt(int result);
// The messages posted when the download dialog ends with `result` (1: accepted after success).
QVector<int> MessagesAfterDownload(int result);

// The download dialog's look after a progress record.
struct ProgressView {
    bool buttonsVisible = false;  // close and cancel
    bool barChanges = false;      // false: only the buttons change (total of 0 or less)
    qint64 percent = 0;
    QString percentText;  // "50%"
    QString sizeText;     // "50M / 100M"
};

ProgressView ProgressViewFor(qint64 total, qint64 now, bool forced);

// The download dialog's texts at start.
QString InitialPercentText();
QString InitialSizeText();

enum class ResultAction {
    None,               // IGNORE, CANCEL and anything else
    SucceededAndClose,  // the success text, then the dialog is accepted
    Failed,             // the failure text; close and cancel are offered
};

ResultAction ResultActionFor(const QString& result);
// The text a result shows; an empty failure text becomes the standard one.
QString ResultText(bool success, const QString& text);
QString SuccessText();
QString FailureText();
