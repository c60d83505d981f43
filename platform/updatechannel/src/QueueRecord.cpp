// The record is header-only so that both sides include the same definition; this unit pins the
// layout checks into the library build.
#include "ketu/updatechannel/QueueRecord.h"

namespace ketu::updatechannel {
static_assert(kHeaderSize + kPayloadCapacity == kRecordSize, "header and payload fill the record");
}  // namespace ketu::updatechannel
