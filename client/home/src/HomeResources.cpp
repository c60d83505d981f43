/*
 * Registers the compiled-in images once per process, however many widgets ask.
 */
#include "home/HomeResources.h"

#include <QtGlobal>
#include <mutex>

// Kept at global scope: Q_INIT_RESOURCE does not work inside a namespace.
static void InitHomeResources() {
    Q_INIT_RESOURCE(home);
}

namespace home {
void InitResources() {
    static std::once_flag once;
    std::call_once(once, InitHomeResources);
}
}  // namespace home
