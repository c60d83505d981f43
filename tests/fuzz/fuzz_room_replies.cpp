// The classroom services' reply bodies (server time, problem types, ticket status, a sent
// ticket), each input given to every reader; the readers agree on what parses. Anything
// escaping, or any memory fault or undefined behaviour, is a finding.
#include <QByteArray>
#include <QList>
#include <QVariantList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "roomservice/ServiceReplies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const bool json = IsJsonBody(body);
    if (ReadServerTime(body) != 0 && !json) std::abort();
    QVariantList types;
    if (ReadProblemTypes(body, &types) != json) std::abort();
    QList<int> statuses;
    if (ReadTicketStatuses(body, &statuses) != json) std::abort();
    if (!json && !statuses.isEmpty()) std::abort();
    return 0;
}
