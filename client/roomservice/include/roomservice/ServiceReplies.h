// Readers of the classroom services' reply bodies (Qt's JSON classes).
#pragma once

#include <QByteArray>
#include <QList>
#include <QVariantList>
#include <cstdint>

// data.serverTime (a number or a text of digits) when the body is JSON whose "code" reads as
// 0 (a missing or non-number code does); 0 otherwise.
int64_t ReadServerTime(const QByteArray& body);
// The body's array as variants (empty for an object); false when it does not parse.
bool ReadProblemTypes(const QByteArray& body, QVariantList* list);
// Each ticket's "status" in order (0 when missing); false when the body does not parse.
bool ReadTicketStatuses(const QByteArray& body, QList<int>* statuses);
// Whether the body parses as JSON.
bool IsJsonBody(const QByteArray& body);
