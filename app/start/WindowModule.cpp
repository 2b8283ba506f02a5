#include "app/start/WindowModule.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/FileIo.h"
#include "platform/LoadableModule.h"
#include "platform/Process.h"
#include "util/Log.h"

namespace {

// Bounds that no sound executable reaches: a damaged table must not make us read
// or allocate without limit.
const std::uint16_t kMaxSections = 4096;
const std::uint64_t kMaxNameTableBytes = 1 << 20;
const std::size_t kCopyBufferBytes = 1 << 20;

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

// Copies the section's bytes to file: in the kernel where it can (no buffer of ours
// to fault in), else through a buffer.
bool CopySection(int from, const ElfSection& section, int to) {
    auto offset = static_cast<off_t>(section.offset);
    std::uint64_t left = section.size;
    while (left > 0) {
        ssize_t n = ::sendfile(to, from, &offset, static_cast<std::size_t>(std::min<std::uint64_t>(left, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left -= static_cast<std::uint64_t>(n);
    }
    if (left == 0) return true;
    std::vector<char> buffer(kCopyBufferBytes);
    for (std::uint64_t done = section.size - left; done < section.size;) {
        std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), section.size - done));
        if (!ReadAt(from, buffer.data(), chunk, section.offset + done) || !WriteAll(to, buffer.data(), chunk))
            return false;
        done += chunk;
    }
    return true;
}

// The window's texts need the system's font configuration, whose first reading (its
// configuration files and font caches, some ten milliseconds of work) would otherwise
// stand between the GUI's start and the window. It is read on a second thread while
// this one loads the window's module: the font library is the one the GUI links,
// loaded by its name, and the loader gives the GUI that very library, its
// configuration read, when the module needs it. The library is thread-safe and stays
// loaded for the process's life; without it there is nothing to read ahead.
std::thread ReadFontConfigurationAhead() {
    return std::thread([] {
        void* library = ::dlopen("libfontconfig.so.1", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr) return;
        using InitFunction = int (*)();
        if (auto init = reinterpret_cast<InitFunction>(::dlsym(library, "FcInit"))) init();
    });
}

} // namespace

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

WindowModuleEntry LoadWindowModule(const std::string& executablePath, std::string& error) {
    UniqueFd executable(::open(executablePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!executable) {
        error = "cannot open " + executablePath + ": " + std::strerror(errno);
        return nullptr;
    }
    ElfSection section;
    if (!FindElfSection(executable.Get(), kWindowModuleSection, section, error)) return nullptr;
    void* module = LoadModuleFromBytes(
        "vqlauncher-window", "the window module", [&](int fd) { return CopySection(executable.Get(), section, fd); },
        error);
    if (module == nullptr) return nullptr;
    if (auto entry = reinterpret_cast<WindowModuleEntry>(::dlsym(module, kWindowModuleEntry))) return entry;
    error = std::string("the window module has no ") + kWindowModuleEntry;
    return nullptr;
}

int RunWindowModule(int argc, char** argv) {
    std::thread fonts = ReadFontConfigurationAhead();
    std::string error;
    WindowModuleEntry entry = LoadWindowModule(GetOwnExecutablePath(), error);
    int result = 1;
    if (entry == nullptr)
        VQ_LOG("the window cannot be shown: %s", error.c_str());
    else
        result = entry(argc, argv);
    if (fonts.joinable()) fonts.join();
    return result;
}
