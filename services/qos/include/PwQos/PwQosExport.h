#pragma once

// Symbols are hidden by default; this marks what PwQos exports.
#define PWQOS_EXPORT __attribute__((visibility("default")))
