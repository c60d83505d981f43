// Real ZIP packages for the update tests, written with libzip.
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <string>
#include <vector>

namespace testsupport {

struct ZipEntry {
    std::string name;  // a trailing "/" makes a folder
    std::string content;
    mode_t mode = 0644;
};

// A real ZIP package written with libzip, with the permission bits of each entry.
inline bool WriteZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        return false;
    }
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_int64_t index;
        mode_t type;
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
            type = S_IFDIR;
        } else {
            zip_source_t* source =
                zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = source == nullptr ? -1
                                      : zip_file_add(archive, entry.name.c_str(), source,
                                                     ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
            if (index < 0 && source != nullptr) {
                zip_source_free(source);
            }
            type = S_IFREG;
        }
        if (index < 0 || zip_file_set_external_attributes(
                             archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                             static_cast<zip_uint32_t>(type | entry.mode) << 16) != 0) {
            ok = false;
        }
    }
    // The buffers above must live until the archive is written here.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return false;
    }
    return ok;
}

}  // namespace testsupport
