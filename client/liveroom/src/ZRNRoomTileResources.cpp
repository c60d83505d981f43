#include "ZRNRoomTileResources.h"

#include <QtGlobal>

static void InitRoomTiles() {
    Q_INIT_RESOURCE(roomtiles);
}

namespace roomtiles {

void InitResources() {
    static const bool once = (InitRoomTiles(), true);
    (void)once;
}

}  // namespace roomtiles
