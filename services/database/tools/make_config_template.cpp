// Writes the "Config.dat" template shipped beside the programs: an SQLite database with no
// tables. The audio-file table is created on demand, so its definition lives in one place.
#include <sqlite3.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    const std::string partial = target + ".part";
    std::remove(partial.c_str());

    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(partial.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // VACUUM writes the header page, so the file is a database and not just an empty file.
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "VACUUM;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) std::fprintf(stderr, "%s: %s\n", partial.c_str(), sqlite3_errmsg(db));
    if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK) rc = SQLITE_ERROR;
    if (rc != SQLITE_OK || std::rename(partial.c_str(), target.c_str()) != 0) {
        std::remove(partial.c_str());
        std::fprintf(stderr, "could not write %s\n", target.c_str());
        return 1;
    }
    return 0;
}
