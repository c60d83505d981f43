// Shell folders mapped onto the XDG base directories, and the folder for named objects.
#pragma once

#include <string>

namespace ketu::os {

// CSIDL numbers that the ported code passes around.
constexpr unsigned CSIDL_DESKTOP = 0x0000;
constexpr unsigned CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr unsigned CSIDL_APPDATA = 0x001a;
constexpr unsigned CSIDL_LOCAL_APPDATA = 0x001c;
constexpr unsigned CSIDL_PROFILE = 0x0028;

std::string DesktopFolder();       // xdg-user-dir DESKTOP, else ~/Desktop
std::string LocalAppDataFolder();  // $XDG_DATA_HOME, else ~/.local/share
std::string AppDataFolder();       // $XDG_CONFIG_HOME, else ~/.config
std::string HomeFolder();

// The folder of a CSIDL number; empty for a number that has no meaning here.
std::string SpecialFolder(unsigned csidl);

// $XDG_RUNTIME_DIR/ketu, else /tmp/ketu-<uid>; created 0700 and checked to be ours.
// Empty when it can't be made safe.
std::string RuntimeFolder();

}  // namespace ketu::os
