// Path and file helpers of the updater. Paths use "/".
#pragma once

#include <cstdint>
#include <string>

namespace ketuupdate {

bool PathExists(const std::string& path);

// The program's folder with a trailing "/" ("/opt/ketu/"); empty when unknown.
std::string GetExeDir();
// The program's file name ("KetuUpdate").
std::string GetExeFileName();

// Creates a folder and any missing parent; true when the folder exists afterwards.
bool MakeSureDirectoryPathExists(const std::string& folder);

// Appends source's bytes from offset to its end onto target. When target does not exist the
// whole source is copied instead (offset ignored). False when source is missing, a file
// can't be opened, or a read or write fails.
bool AppendFileRange(const std::string& source, const std::string& target, std::uint64_t offset);

// Size of a file in bytes; 0 when it can't be opened.
std::uint64_t GetFileSizeByStream(const std::string& path);

// The updater's download folder: $XDG_DATA_HOME (or ~/.local/share) + "/KetuUpdate/download/"
// + (subFolder, or "Default" when empty) + "/", created with its parents; returns it joined
// with fileName. Empty when subFolder or fileName would leave that folder ("..", "/" in a
// file name, an absolute sub-folder).
std::string GetDownloadFolder(const std::string& subFolder);
std::string GetDownloadPath(const std::string& subFolder, const std::string& fileName);

}  // namespace ketuupdate
