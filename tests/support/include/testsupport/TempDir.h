// A fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;
    // Writes bytes to a file inside the folder and returns its path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

// Whole content of a file; empty when it can't be read.
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);
// Size of a file in bytes; -1 when it does not exist.
long long FileSizeOf(const std::string& path);

}  // namespace testsupport
