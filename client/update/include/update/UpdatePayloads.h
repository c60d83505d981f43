// The JSON records that the browser library delivers with the update messages: 7 (a new
// version), 9 (download progress) and 10 (download result). Every value is a JSON string;
// anything else reads as empty (and a count as 0).
#pragma once

#include <QString>
#include <QtGlobal>

struct UpdateOffer {
    QString strategy;  // "FORCE", "RECOMMEND" or another text such as "background"
    QString version;
    QString notes;
};

struct UpdateProgress {
    qint64 total = 0;  // bytes
    qint64 now = 0;
    qint64 speed = 0;
};

struct UpdateResult {
    QString result;  // "SUCCESS", "FAILED", "IGNORE" or "CANCEL"
    QString msg;
};

// Each is false when the text (UTF-8) is no JSON document; that is logged as "String NULL"
// followed by the text.
bool ParseUpdateOffer(const QString& text, UpdateOffer* offer);
bool ParseUpdateProgress(const QString& text, UpdateProgress* progress);
bool ParseUpdateResult(const QString& text, UpdateResult* result);
