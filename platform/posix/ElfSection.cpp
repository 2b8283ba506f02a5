#include "platform/ElfSection.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Bounds that no sound executable reaches: a damaged table must not make us read
// or allocate without limit.
const std::uint16_t kMaxSections = 4096;
const std::uint64_t kMaxNameTableBytes = 1 << 20;

// True when [offset, offset + size) lies inside a file of fileSize bytes.
bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    return offset <= fileSize && size <= fileSize - offset;
}

bool Fail(std::string& error, const char* reason) {
    error = reason;
    return false;
}

bool ReadSectionTable(int fd, std::uint64_t fileSize, std::vector<Elf64_Shdr>& sections, std::string& names,
                      std::string& error) {
    Elf64_Ehdr header;
    if (!ReadAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return Fail(error, "not an ELF file");
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return Fail(error, "not a 64-bit ELF file");
    if (header.e_shnum == 0 || header.e_shnum > kMaxSections || header.e_shstrndx >= header.e_shnum ||
        !Inside(header.e_shoff, std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), fileSize))
        return Fail(error, "damaged section table");
    sections.resize(header.e_shnum);
    if (!ReadAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff))
        return Fail(error, "unreadable section table");
    const Elf64_Shdr& nameTable = sections[header.e_shstrndx];
    if (nameTable.sh_size > kMaxNameTableBytes || !Inside(nameTable.sh_offset, nameTable.sh_size, fileSize))
        return Fail(error, "damaged section names");
    names.assign(nameTable.sh_size, '\0');
    if (!ReadAt(fd, names.data(), names.size(), nameTable.sh_offset)) return Fail(error, "unreadable section names");
    return true;
}

} // namespace

bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool FindElfSection(int fd, const char* name, ElfSection& section, std::string& error) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(error, "not a regular file");
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    std::vector<Elf64_Shdr> sections;
    std::string names;
    if (!ReadSectionTable(fd, fileSize, sections, names, error)) return false;
    for (const Elf64_Shdr& s : sections) {
        if (s.sh_name >= names.size() || std::strcmp(names.c_str() + s.sh_name, name) != 0) continue;
        if (s.sh_type == SHT_NOBITS || !Inside(s.sh_offset, s.sh_size, fileSize)) return Fail(error, "damaged section");
        section.offset = s.sh_offset;
        section.size = s.sh_size;
        return true;
    }
    error = std::string("no section ") + name;
    return false;
}
