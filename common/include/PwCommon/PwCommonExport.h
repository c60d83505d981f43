#pragma once

// Symbols are hidden by default; this marks what PwCommon exports.
#define PWCOMMON_EXPORT __attribute__((visibility("default")))
// Keeps a private helper of an exported class out of the library's interface.
#define PWCOMMON_HIDDEN __attribute__((visibility("hidden")))
