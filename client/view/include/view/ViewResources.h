// The browser view's images live in its static library; nothing references their object file,
// so they are registered by hand before first use.
#pragma once

namespace view {
void InitResources();
}
