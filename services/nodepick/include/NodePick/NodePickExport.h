#pragma once

// Symbols are hidden by default; this marks what NodePick exports.
#define NODEPICK_EXPORT __attribute__((visibility("default")))
// Keeps a private helper of an exported class out of the library's interface.
#define NODEPICK_HIDDEN __attribute__((visibility("hidden")))
