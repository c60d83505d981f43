/*
 * Reads an eight-byte version out of an ELF file's note sections without loading or running the
 * file. ReadVersionNote checks the identification bytes and picks the 32-bit or 64-bit structures;
 * Scan then goes through the section headers and passes each note section to FindInNotes. The
 * first matching note wins, and a file without one gives nullopt.
 */
#include "ketu/os/version_note.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace ketu::os {
namespace {

constexpr char kNoteName[] = "Ketu";
constexpr std::uint32_t kNoteType = 0x4b455455u;

bool ReadAt(std::ifstream& in, std::uint64_t offset, void* out, size_t size) {
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
    return static_cast<size_t>(in.gcount()) == size;
}

// Walks the notes of one SHT_NOTE section.
std::optional<FileVersion> FindInNotes(const std::vector<char>& data) {
    size_t pos = 0;
    while (pos + sizeof(Elf64_Nhdr) <= data.size()) {
        Elf64_Nhdr header;
        // Copied out because the position in the buffer need not be aligned for the structure.
        // Notes have the same header layout in both ELF classes.
        std::memcpy(&header, data.data() + pos, sizeof header);
        pos += sizeof header;
        // Name and descriptor are each padded to 4 bytes: a name size of 5 takes up 8.
        const size_t nameSize = (header.n_namesz + 3u) & ~size_t{3};
        const size_t descSize = (header.n_descsz + 3u) & ~size_t{3};
        // The name is checked first, so the second subtraction cannot wrap below zero.
        if (nameSize > data.size() - pos || descSize > data.size() - pos - nameSize) break;
        const char* name = data.data() + pos;
        const char* desc = name + nameSize;
        // sizeof counts the terminator, as the name size in a note does, so it must be 5 here.
        if (header.n_type == kNoteType && header.n_namesz == sizeof kNoteName &&
            std::memcmp(name, kNoteName, sizeof kNoteName) == 0 && header.n_descsz == 8) {
            FileVersion version{};
            std::memcpy(version.data(), desc, 8);
            return version;
        }
        pos += nameSize + descSize;
    }
    return std::nullopt;
}

template <typename Ehdr, typename Shdr>
std::optional<FileVersion> Scan(std::ifstream& in) {
    Ehdr eh;
    if (!ReadAt(in, 0, &eh, sizeof eh)) return std::nullopt;
    // The entry size must match the structure, because the headers are read straight into it.
    if (eh.e_shentsize != sizeof(Shdr) || eh.e_shnum == 0 || eh.e_shnum > 4096) {
        return std::nullopt;
    }
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        if (!ReadAt(in, eh.e_shoff + std::uint64_t{i} * sizeof(Shdr), &sh, sizeof sh)) break;
        // The limit of 1 MiB is applied before the buffer is allocated, so a damaged size cannot
        // demand huge memory.
        if (sh.sh_type != SHT_NOTE || sh.sh_size == 0 || sh.sh_size > (1u << 20)) continue;
        std::vector<char> data(sh.sh_size);
        if (!ReadAt(in, sh.sh_offset, data.data(), data.size())) continue;
        if (auto version = FindInNotes(data)) return version;
    }
    return std::nullopt;
}

}  // namespace

std::optional<FileVersion> ReadVersionNote(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    unsigned char ident[EI_NIDENT];
    // Fields are used without swapping bytes, so only little-endian files are accepted.
    if (!ReadAt(in, 0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0 ||
        ident[EI_DATA] != ELFDATA2LSB) {
        return std::nullopt;
    }
    if (ident[EI_CLASS] == ELFCLASS64) return Scan<Elf64_Ehdr, Elf64_Shdr>(in);
    if (ident[EI_CLASS] == ELFCLASS32) return Scan<Elf32_Ehdr, Elf32_Shdr>(in);
    return std::nullopt;
}

}  // namespace ketu::os
