#include "widgets/RoomResources.h"

#include <QtGlobal>
#include <mutex>

// The pictures are compiled into this static library; nothing references their object file, so
// they are registered by hand.
static void InitRoomWidgetsResources() {
    Q_INIT_RESOURCE(roomwidgets);
}

namespace roomwidgets {
void InitResources() {
    static std::once_flag once;
    std::call_once(once, InitRoomWidgetsResources);
}
}  // namespace roomwidgets
