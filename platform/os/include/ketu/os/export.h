// What the platform library exports. The client's shared libraries share one copy of it
// (libKetuOs.so); KetuUpdate and LogPorter, which link none of our shared libraries, carry a
// static copy whose symbols a program exports only to a shared library that asks for them.
#pragma once

#define KETU_OS_API __attribute__((visibility("default")))
