#pragma once

// Symbols are hidden by default; this marks what PwAudioCache exports.
#define PWAUDIOCACHE_EXPORT __attribute__((visibility("default")))
// Keeps a private member of an exported class out of the library's interface.
#define PWAUDIOCACHE_HIDDEN __attribute__((visibility("hidden")))
