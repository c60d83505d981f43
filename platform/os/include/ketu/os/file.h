// Files opened by creation disposition, and folder walks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ketu/os/export.h"
#include "ketu/os/wintypes.h"

namespace ketu::os {

enum class Access { Read, ReadWrite };

// open(2) with the meaning of a creation disposition: CREATE_NEW fails when the file exists,
// CREATE_ALWAYS creates or truncates, OPEN_EXISTING needs the file, OPEN_ALWAYS creates it when
// missing, TRUNCATE_EXISTING needs it and empties it. Returns the descriptor (close-on-exec) or
// -1 with errno set.
KETU_OS_API int OpenFile(const std::string& path, unsigned disposition, Access access);

// Writes all bytes, resuming after short writes and EINTR; false on the first failure.
KETU_OS_API bool WriteAll(int fd, const void* data, std::size_t length);

// Copies a file; fails when the target exists (O_EXCL), like CopyFile with "fail if exists".
KETU_OS_API bool CopyFileNoOverwrite(const std::string& from, const std::string& to);

// One entry of a folder walk.
struct FindData {
    DWORD dwFileAttributes = 0;  // FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL
    std::string cFileName;
};

// Walks one folder, "." and ".." included, in the order the file system lists them.
class KETU_OS_API FolderWalk {
public:
    explicit FolderWalk(const std::string& folder);
    ~FolderWalk();
    FolderWalk(const FolderWalk&) = delete;
    FolderWalk& operator=(const FolderWalk&) = delete;

    // False when the folder could not be opened.
    bool IsOpen() const { return dir_ != nullptr; }
    // The next entry; false at the end.
    bool Next(FindData& out);

private:
    std::string folder_;
    void* dir_ = nullptr;
};

KETU_OS_API bool PathExists(const std::string& path);
KETU_OS_API bool IsFolder(const std::string& path);

}  // namespace ketu::os
