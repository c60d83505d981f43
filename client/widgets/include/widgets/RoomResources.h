// The classroom's pictures and animations (":/Res/..."), drawn at build time and linked into
// the room widgets' static library.
#pragma once

namespace roomwidgets {

// Registers the resources once; every room widget calls it before it names a picture.
void InitResources();

}  // namespace roomwidgets
