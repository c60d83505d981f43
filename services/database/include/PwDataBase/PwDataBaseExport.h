#pragma once

// Symbols are hidden by default; this marks what PwDataBase exports.
#define PWDATABASE_EXPORT __attribute__((visibility("default")))
// Keeps a private member of an exported class out of the library's interface.
#define PWDATABASE_HIDDEN __attribute__((visibility("hidden")))
