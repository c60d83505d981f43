/*
 * Registers the tile pictures with Qt and lays out the label that shows them.
 */
#include "ZRNRoomTileResources.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>

// Stands outside the namespace because Q_INIT_RESOURCE does not work inside one.
static void InitRoomTiles() {
    Q_INIT_RESOURCE(roomtiles);
}

namespace roomtiles {

void InitResources() {
    // A static local is initialised once, even if several threads get here together.
    static const bool once = (InitRoomTiles(), true);
    (void)once;
}

QLabel* AddImageLabel(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = new QLabel(widget);
    label->setObjectName(QStringLiteral("ImageLabel"));
    layout->addWidget(label);
    return label;
}

}  // namespace roomtiles
