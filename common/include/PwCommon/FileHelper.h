// File, path and time helpers. Paths are narrow text in the active code page.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "PwCommon/PwCommonExport.h"
#include "ketu/os/file.h"
#include "ketu/os/wintypes.h"

namespace ZRPW {

// The class has no data members, so an object of it carries no state; the static functions are
// called without one.
class PWCOMMON_EXPORT CFileHepler {
public:
    CFileHepler();
    ~CFileHepler();
    // Declaring this by hand stops the compiler from generating move operations, so assigning from
    // a temporary comes here too.
    CFileHepler& operator=(const CFileHepler&);

    static std::string GetCurrentProcessFileVersion();
    static std::string GetExeFileVersion(std::string path);
    static unsigned long GetFileVersion(std::string path);
    static SYSTEMTIME GetCurrentProcessModifyTime();
    static int GetFileTimeInfo(std::string path, SYSTEMTIME* creation, SYSTEMTIME* lastWrite,
                               SYSTEMTIME* lastAccess);
    static std::uint64_t GetFileSize(const std::string& path, std::string copyPath);
    static std::string GetFileMd5(const std::string& path, std::string copyPath);
    static int ReadDataByFilePath(const std::string& path, std::string& out);
    static int WriteDataToFile(char* data, int length, std::string path, unsigned disposition);
    // Without a length argument a char pointer also lands in this overload and converts to
    // std::string, which ends at the first NUL byte. Binary data in a raw buffer therefore needs
    // the overload above with its explicit length.
    static int WriteDataToFile(std::string data, std::string path, unsigned disposition);

private:
    static int GetFileModifyTime(std::string path, SYSTEMTIME& out);
    static void GetSystemTimeFromUtcTime(const FILETIME& utc, SYSTEMTIME* out);
};

class PWCOMMON_EXPORT CPathHelper {
public:
    CPathHelper();
    ~CPathHelper();
    CPathHelper& operator=(const CPathHelper&);

    static std::string GetExePath();
    static std::string GetExeDir();
    static std::string GetCombinPath(std::string first, std::string second);
    // Both parts must have the same width: no overload mixes narrow and wide text, so such a call
    // does not compile.
    static std::wstring GetCombinPath(std::wstring first, std::wstring second);
    static std::string GetFileNameByPath(std::string path);
    // name is a reference to the caller's string. Passing the same object as out would let a write
    // to the result change the name while it is still in use.
    static int GetFilePathFromFileDir(const std::string& name, std::string& out);
    static int GetFilePathFromFileDir(const std::wstring& name, std::wstring& out);
    static int GetFolderPathFromCurrentExePath(const std::string& name, std::string& out,
                                               bool create);
    static int GetFolderPathFromCurrentExePath(const std::wstring& name, std::wstring& out,
                                               bool create);
    static std::wstring GetSpecialFolderDirW(unsigned csidl);
    static std::string GetSystemDeskPath();
    static std::vector<std::string> GetLocalDirList(std::string folder);
    // A std::map holds one entry per key and iterates in key order, so code that needs repeats or
    // the listing order wants the vector form.
    static std::map<std::string, std::string> GetLocalDirMap(std::string folder);
    static std::vector<std::string> GetLocalFileList(std::string folder, std::string filter);
    static std::map<std::string, std::string> GetLocalFileMap(std::string folder,
                                                              std::string filter);
    static int DeleteDirectory(std::string folder);
    static int DeleteFilesFromDirectory(std::string folder);

private:
    static int IsDirectory(const ketu::os::FindData& entry);
    static int IsDot(const ketu::os::FindData& entry);
};

class PWCOMMON_EXPORT CTimeHelper {
public:
    CTimeHelper();
    ~CTimeHelper();
    CTimeHelper& operator=(const CTimeHelper&);

    static long long GetCurrentTimeStamp();
    // Unlike the overload without arguments, this one returns text, so adding an argument to a
    // call also changes its result type.
    static std::string GetCurrentTimeStamp(const long long& fileTime);
    static std::string GetCurrentDate();
    static std::string GetCurrentDateTime();
    static SYSTEMTIME GetLocalSystemTime();
    // SYSTEMTIME has no field finer than a millisecond, so any smaller fraction is lost and cannot
    // come back through SystemTimeToInt64.
    static SYSTEMTIME Int64ToSystemTime(const long long& fileTime);
    static long long SystemTimeToInt64(const SYSTEMTIME& time);
    // Both arguments have the same type, so swapping them still compiles. The unsigned result
    // cannot express a negative span: -1 converted to it reads 18446744073709551615.
    static std::uint64_t CompareTimespanFormatDays(long long later, long long earlier);
};

}  // namespace ZRPW
