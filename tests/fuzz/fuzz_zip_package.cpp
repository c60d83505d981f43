// Update packages come from the network: extraction must refuse what it can't place safely.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ketuupdate/Installer.h"

namespace {

const std::string& Scratch() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/ketu-fuzz-zip-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        return std::string(made);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string package = Scratch() + "/package.zip";
    const std::string target = Scratch() + "/unzip";
    FILE* f = std::fopen(package.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    ketuupdate::Installer::UnZip(target, package);
    // Whatever happened, nothing may land outside the unzip folder.
    for (const auto& entry : std::filesystem::directory_iterator(Scratch())) {
        const std::string name = entry.path().filename().string();
        if (name != "package.zip" && name != "unzip") __builtin_trap();
    }
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
    return 0;
}
