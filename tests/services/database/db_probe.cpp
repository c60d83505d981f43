// Opens the audio-file database of a folder from wherever this program lies, and prints the
// result: "init 1" or "init 0".
#include <cstdio>

#include "PwDataBase/DatabaseManager.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const bool opened = ZRPW::ZRPWDatabaseManager::Instance().InitDatabase(argv[1]);
    std::printf("init %d\n", opened ? 1 : 0);
    return 0;
}
