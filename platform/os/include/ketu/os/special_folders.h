// Shell folders mapped onto the XDG base directories, and the folder for named objects.
#pragma once

#include <string>

#include "ketu/os/export.h"

namespace ketu::os {

// CSIDL numbers that the ported code passes around.
constexpr unsigned CSIDL_DESKTOP = 0x0000;
constexpr unsigned CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr unsigned CSIDL_APPDATA = 0x001a;
constexpr unsigned CSIDL_LOCAL_APPDATA = 0x001c;
constexpr unsigned CSIDL_PROFILE = 0x0028;

KETU_OS_API std::string DesktopFolder();       // xdg-user-dir DESKTOP, else ~/Desktop
KETU_OS_API std::string LocalAppDataFolder();  // $XDG_DATA_HOME, else ~/.local/share
KETU_OS_API std::string AppDataFolder();       // $XDG_CONFIG_HOME, else ~/.config
KETU_OS_API std::string HomeFolder();

// The folder of a CSIDL number; empty for a number that has no meaning here.
KETU_OS_API std::string SpecialFolder(unsigned csidl);

// $XDG_RUNTIME_DIR/ketu, else /tmp/ketu-<uid>; created 0700 and checked to be ours.
// Empty when it can't be made safe.
KETU_OS_API std::string RuntimeFolder();

}  // namespace ketu::os
