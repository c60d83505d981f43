// Windows-shaped records and constants that the ported code keeps in its interfaces.
#pragma once

#include <cstdint>

using WORD = std::uint16_t;
using DWORD = std::uint32_t;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// 100-nanosecond units since 1601-01-01 UTC, split in two halves.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// File-creation dispositions.
constexpr unsigned CREATE_NEW = 1;
constexpr unsigned CREATE_ALWAYS = 2;
constexpr unsigned OPEN_EXISTING = 3;
constexpr unsigned OPEN_ALWAYS = 4;
constexpr unsigned TRUNCATE_EXISTING = 5;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr unsigned MAX_PATH = 260;
