// Update packages come from the network: extraction must refuse what it can't place safely,
// never write through a link where its folder belongs, and stay within its size bound.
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
        const std::string path(made);
        // A small expanded-size bound, so that the budget's paths are reached quickly.
        const std::string settings = path + "/ketu.ini";
        FILE* f = std::fopen(settings.c_str(), "wb");
        if (!f) std::abort();
        std::fputs("update.max_unpacked_mb=1\n", f);
        std::fclose(f);
        ::setenv("KETU_SETTINGS_FILE", settings.c_str(), 1);
        std::filesystem::create_directory(path + "/decoy");
        return path;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string package = Scratch() + "/package.zip";
    const std::string target = Scratch() + "/unzip";
    const std::string decoy = Scratch() + "/decoy";
    FILE* f = std::fopen(package.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    // Every other input finds a link where the unzip folder belongs.
    if (size > 0 && (data[0] & 1)) std::filesystem::create_directory_symlink(decoy, target);

    std::string problem;
    if (!ketuupdate::Installer::VerifyPackage(package, &problem) && problem.empty())
        __builtin_trap();  // a refusal always says why
    ketuupdate::Installer::UnZip(target, package);
    // Whatever happened, nothing may land outside the unzip folder.
    for (const auto& entry : std::filesystem::directory_iterator(Scratch())) {
        const std::string name = entry.path().filename().string();
        if (name != "package.zip" && name != "unzip" && name != "decoy" && name != "ketu.ini")
            __builtin_trap();
    }
    if (!std::filesystem::is_empty(decoy)) __builtin_trap();
    std::error_code ec;
    std::filesystem::remove_all(target, ec);
    return 0;
}
