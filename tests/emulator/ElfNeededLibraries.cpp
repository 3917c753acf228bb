/*
 * Reads a 64-bit little-endian ELF file with pread at explicit offsets and finds the first
 * SHT_DYNAMIC section header. It loads the string table named by that header's sh_link and
 * collects each DT_NEEDED name up to DT_NULL. A failed read or an inconsistent header ends the
 * search and returns whatever was gathered so far.
 */
#include "ElfNeededLibraries.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace rd6emu {

namespace {

// Caps the string table at 1 MiB, so a corrupt sh_size cannot demand a huge allocation.
constexpr std::uint64_t MaxStringTable = 1 << 20;

class FileReader {
public:
    explicit FileReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileReader()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool Read(void* into, std::size_t size, std::uint64_t offset) const
    {
        // A short read counts as failure, as does a file that never opened.
        return fd_ >= 0 && pread(fd_, into, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
    }

private:
    int fd_;
};

}  // namespace

std::vector<std::string> ElfNeededLibraries(const std::string& path)
{
    std::vector<std::string> needed;
    FileReader file(path);
    Elf64_Ehdr header;
    if (!file.Read(&header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        return needed;

    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr dynamic;
        if (!file.Read(&dynamic, sizeof dynamic, header.e_shoff + std::uint64_t{i} * sizeof dynamic))
            return needed;
        if (dynamic.sh_type != SHT_DYNAMIC)
            continue;
        Elf64_Shdr strings;
        // sh_link must index an existing section header before its header is read as the string
        // table.
        if (dynamic.sh_link >= header.e_shnum ||
            !file.Read(&strings, sizeof strings, header.e_shoff + std::uint64_t{dynamic.sh_link} * sizeof strings) ||
            strings.sh_size > MaxStringTable)
            return needed;
        std::string table(strings.sh_size, '\0');
        if (!file.Read(table.data(), table.size(), strings.sh_offset))
            return needed;
        for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            if (!file.Read(&entry, sizeof entry, dynamic.sh_offset + at) || entry.d_tag == DT_NULL)
                break;
            // Offsets outside the table are skipped. A name that runs to the table's end stops at
            // the terminator c_str adds.
            if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < table.size())
                needed.emplace_back(table.c_str() + entry.d_un.d_val);
        }
        // Only the first dynamic section is read.
        break;
    }
    return needed;
}

}  // namespace rd6emu
