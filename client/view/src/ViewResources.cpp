/*
 * Registers the cefview Qt resources once, even under concurrent calls.
 */
#include "view/ViewResources.h"

#include <QtGlobal>
#include <mutex>

// Stays at global scope because Q_INIT_RESOURCE cannot be used inside a namespace.
static void InitCefviewResources() {
    Q_INIT_RESOURCE(cefview);
}

namespace view {
void InitResources() {
    static std::once_flag once;
    std::call_once(once, InitCefviewResources);
}
}  // namespace view
