#pragma once

// Symbols are hidden by default; this marks what PwCommon exports.
#define PWCOMMON_EXPORT __attribute__((visibility("default")))
