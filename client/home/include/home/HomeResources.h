// The home page's images live in this static library; nothing references their object file,
// so they are registered by hand before first use.
#pragma once

namespace home {
void InitResources();
}
