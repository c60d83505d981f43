// Helpers shared by the installer's sources.
#pragma once

#include <sys/types.h>

#include <string>

namespace ketuupdate::install_internal {

// folder + "/" + name, without doubling a separator the folder already ends with.
std::string JoinPath(const std::string& folder, const std::string& name);

// The path without its trailing "/"s (a lone "/" stays).
std::string StripTrailingSlashes(const std::string& path);

// Permission bits we are willing to set from outside input: never set-user-id, set-group-id
// or sticky.
inline mode_t SafeMode(mode_t mode) {
    return mode & 0777;
}

// Writes all bytes, retrying after interruptions; false on any write error.
bool WriteAll(int fd, const char* data, size_t size);

// Opens name (relative to the folder at, or AT_FDCWD) as a folder of the installer's own: a
// symbolic link found there is removed, never followed; a missing folder is made with
// createMode (*created tells). The descriptor, or -1 with errno.
int OpenOwnFolderAt(int at, const std::string& name, mode_t createMode, bool* created);

// Removes whatever non-folder sits at name in the folder at, so that a new file or link is
// created in its place rather than written through an old link or shared with a hard link.
// True also when nothing was there.
bool ClearFileSlotAt(int at, const char* name);

// Removes a symbolic link at path (a trailing "/" ignored); true when one was removed.
bool RemoveLinkInPlace(const std::string& path);

// Starts program with administrator rights: directly when already root, else through pkexec.
// Does not wait for the program. False (with errno-like *error) when it could not be started
// or the elevation was refused.
bool StartElevated(const std::string& program, int* error);

}  // namespace ketuupdate::install_internal
