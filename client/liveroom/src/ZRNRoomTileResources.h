// The tiles' pictures (":/Res/..."), drawn at build time into this static library.
#pragma once

namespace roomtiles {

// Registers the pictures once; every tile widget calls it before it names one.
void InitResources();

}  // namespace roomtiles
