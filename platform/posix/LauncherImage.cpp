#include "platform/LauncherImage.h"

#include <elf.h>
#include <fcntl.h>

#include <cstring>
#include <vector>

#include "platform/ElfSection.h"
#include "platform/FileIo.h"

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
#else
#error "the machine of this build's ELF files is not known here"
#endif
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ELF files are read in this machine's byte order");

// Bounds no sound module reaches: a damaged table must not make us read without limit.
constexpr std::uint16_t kMaxSegments = 256;
constexpr std::uint64_t kMaxDynamicEntries = 4096;
constexpr std::uint64_t kMaxStringTableBytes = 64u << 20;
constexpr std::uint32_t kMaxHashWords = 1u << 24;
constexpr std::uint32_t kMaxChainSteps = 1u << 22;
// The resource compiler's header: "qres", its version and the offsets of its tree,
// data and names, big-endian 32-bit numbers.
constexpr std::size_t kSkinHeaderBytes = 20;

std::uint32_t BigEndian32(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t whole) {
    return offset <= whole && size <= whole - offset;
}

// The module: size bytes of the open executable from base on, read by their offsets
// in the module and by the addresses its loaded segments give them.
class Module {
public:
    Module(int fd, const ElfSection& section) : m_fd(fd), m_base(section.offset), m_size(section.size) {}

    bool Read(void* buffer, std::uint64_t size, std::uint64_t offset) const {
        return Inside(offset, size, m_size) && ReadAt(m_fd, buffer, static_cast<std::size_t>(size), m_base + offset);
    }
    // Bytes at an address, where a loaded segment puts file bytes.
    bool ReadAddress(void* buffer, std::uint64_t size, std::uint64_t address) const {
        for (const Elf64_Phdr& p : m_segments)
            if (p.p_type == PT_LOAD && address >= p.p_vaddr && Inside(address - p.p_vaddr, size, p.p_filesz))
                return Read(buffer, size, p.p_offset + (address - p.p_vaddr));
        return false;
    }
    template <typename T>
    bool ReadAddress(T& value, std::uint64_t address) const {
        return ReadAddress(&value, sizeof value, address);
    }

    std::string CheckHeaders();
    std::string CheckDynamic();
    std::string CheckEntry(const char* name);

private:
    std::string CheckSegment(const Elf64_Phdr& p) const;
    bool FindGnuHash(const char* name, Elf64_Sym& symbol, std::string& why) const;
    bool FindSysvHash(const char* name, Elf64_Sym& symbol, std::string& why) const;
    bool SymbolNamed(std::uint64_t index, const char* name, Elf64_Sym& symbol) const;

    int m_fd;
    std::uint64_t m_base, m_size;
    std::vector<Elf64_Phdr> m_segments;
    Elf64_Phdr m_dynamic{};
    std::uint64_t m_symtab = 0, m_gnuHash = 0, m_sysvHash = 0;
    std::string m_strings;
};

std::string Module::CheckSegment(const Elf64_Phdr& p) const {
    if (p.p_type != PT_LOAD && p.p_type != PT_DYNAMIC) return {};
    if (p.p_filesz > p.p_memsz || !Inside(p.p_offset, p.p_filesz, m_size)) return "a segment outside the module";
    if (p.p_type == PT_LOAD && p.p_align > 1 &&
        ((p.p_align & (p.p_align - 1)) != 0 || p.p_vaddr % p.p_align != p.p_offset % p.p_align))
        return "a segment the loader cannot map (misaligned)";
    return {};
}

std::string Module::CheckHeaders() {
    Elf64_Ehdr h;
    if (!Read(&h, sizeof h, 0) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_ident[EI_VERSION] != EV_CURRENT ||
        h.e_machine != kMachine || h.e_version != EV_CURRENT)
        return "not an ELF file for this machine";
    if (h.e_type != ET_DYN) return "not a shared object";
    if (h.e_phentsize != sizeof(Elf64_Phdr) || h.e_phnum == 0 || h.e_phnum > kMaxSegments)
        return "damaged program headers";
    m_segments.resize(h.e_phnum);
    if (!Read(m_segments.data(), m_segments.size() * sizeof(Elf64_Phdr), h.e_phoff))
        return "program headers outside the module";
    int loads = 0, dynamics = 0, executable = 0;
    for (const Elf64_Phdr& p : m_segments) {
        if (std::string why = CheckSegment(p); !why.empty()) return why;
        loads += p.p_type == PT_LOAD;
        executable += p.p_type == PT_LOAD && (p.p_flags & PF_X) != 0;
        if (p.p_type == PT_DYNAMIC) m_dynamic = p, ++dynamics;
    }
    if (loads == 0 || executable == 0) return "no loadable code";
    if (dynamics != 1) return "not one dynamic table";
    return {};
}

std::string Module::CheckDynamic() {
    const std::uint64_t count = m_dynamic.p_filesz / sizeof(Elf64_Dyn);
    if (count == 0 || count > kMaxDynamicEntries) return "damaged dynamic table";
    std::vector<Elf64_Dyn> entries(count);
    if (!Read(entries.data(), count * sizeof(Elf64_Dyn), m_dynamic.p_offset)) return "damaged dynamic table";
    std::uint64_t strtab = 0, strsz = 0, syment = 0;
    std::vector<std::uint64_t> names;
    bool ended = false;
    for (const Elf64_Dyn& d : entries) {
        if (d.d_tag == DT_NULL) {
            ended = true;
            break;
        }
        const std::uint64_t v = d.d_un.d_val;
        switch (d.d_tag) {
        case DT_STRTAB: strtab = v; break;
        case DT_STRSZ: strsz = v; break;
        case DT_SYMTAB: m_symtab = v; break;
        case DT_SYMENT: syment = v; break;
        case DT_GNU_HASH: m_gnuHash = v; break;
        case DT_HASH: m_sysvHash = v; break;
        case DT_NEEDED:
        case DT_SONAME: names.push_back(v); break;
        default: break;
        }
    }
    if (!ended) return "dynamic table without its end";
    if (m_symtab == 0 || syment != sizeof(Elf64_Sym)) return "no sound dynamic symbol table";
    if (m_gnuHash == 0 && m_sysvHash == 0) return "no symbol hash table";
    if (strsz == 0 || strsz > kMaxStringTableBytes) return "no sound dynamic string table";
    m_strings.resize(strsz);
    if (!ReadAddress(m_strings.data(), strsz, strtab) || m_strings.back() != '\0')
        return "dynamic string table outside the module";
    for (std::uint64_t name : names)
        if (name >= strsz) return "a library name outside the string table";
    return {};
}

bool Module::SymbolNamed(std::uint64_t index, const char* name, Elf64_Sym& symbol) const {
    return ReadAddress(symbol, m_symtab + index * sizeof(Elf64_Sym)) && symbol.st_name < m_strings.size() &&
           std::strcmp(m_strings.c_str() + symbol.st_name, name) == 0;
}

bool Module::FindGnuHash(const char* name, Elf64_Sym& symbol, std::string& why) const {
    std::uint32_t head[4]; // buckets, first hashed symbol, bloom words, bloom shift
    why = "damaged GNU hash table";
    if (!ReadAddress(head, m_gnuHash) || head[0] == 0 || head[0] > kMaxHashWords || head[2] == 0 ||
        head[2] > kMaxHashWords || (head[2] & (head[2] - 1)) != 0)
        return false;
    std::uint32_t hash = 5381;
    for (const char* c = name; *c; ++c) hash = hash * 33 + static_cast<unsigned char>(*c);
    const std::uint64_t bloomAt = m_gnuHash + sizeof head, bucketsAt = bloomAt + std::uint64_t{head[2]} * 8;
    std::uint64_t word = 0;
    std::uint32_t index = 0;
    if (!ReadAddress(word, bloomAt + (hash / 64 % head[2]) * 8) ||
        !ReadAddress(index, bucketsAt + std::uint64_t{hash % head[0]} * 4))
        return false;
    why = std::string("does not export ") + name;
    const std::uint64_t mask = (std::uint64_t{1} << (hash % 64)) | (std::uint64_t{1} << ((hash >> head[3]) % 64));
    if ((word & mask) != mask || index == 0) return false;
    const std::uint64_t chainAt = bucketsAt + std::uint64_t{head[0]} * 4;
    for (std::uint32_t step = 0; step < kMaxChainSteps && index >= head[1]; ++step, ++index) {
        std::uint32_t chained = 0;
        if (!ReadAddress(chained, chainAt + std::uint64_t{index - head[1]} * 4)) break;
        if ((chained | 1) == (hash | 1) && SymbolNamed(index, name, symbol)) return true;
        if (chained & 1) return false;
    }
    why = "damaged GNU hash table";
    return false;
}

bool Module::FindSysvHash(const char* name, Elf64_Sym& symbol, std::string& why) const {
    std::uint32_t head[2]; // buckets, chain entries
    why = "damaged symbol hash table";
    if (!ReadAddress(head, m_sysvHash) || head[0] == 0 || head[0] > kMaxHashWords || head[1] > kMaxHashWords)
        return false;
    std::uint32_t hash = 0;
    for (const char* c = name; *c; ++c) {
        hash = (hash << 4) + static_cast<unsigned char>(*c);
        hash = (hash ^ ((hash & 0xf0000000u) >> 24)) & 0x0fffffffu;
    }
    const std::uint64_t bucketsAt = m_sysvHash + sizeof head, chainAt = bucketsAt + std::uint64_t{head[0]} * 4;
    std::uint32_t index = 0;
    if (!ReadAddress(index, bucketsAt + std::uint64_t{hash % head[0]} * 4)) return false;
    for (std::uint32_t step = 0; step < kMaxChainSteps && index != STN_UNDEF; ++step) {
        if (index >= head[1]) return false;
        if (SymbolNamed(index, name, symbol)) return true;
        if (!ReadAddress(index, chainAt + std::uint64_t{index} * 4)) return false;
    }
    why = std::string("does not export ") + name;
    return false;
}

std::string Module::CheckEntry(const char* name) {
    Elf64_Sym symbol{};
    std::string why;
    // The loader looks a name up by the GNU table when there is one.
    if (m_gnuHash != 0 ? !FindGnuHash(name, symbol, why) : !FindSysvHash(name, symbol, why)) return why;
    const unsigned bind = ELF64_ST_BIND(symbol.st_info), visibility = ELF64_ST_VISIBILITY(symbol.st_other);
    if (symbol.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(symbol.st_info) != STT_FUNC ||
        (bind != STB_GLOBAL && bind != STB_WEAK) || (visibility != STV_DEFAULT && visibility != STV_PROTECTED))
        return std::string(name) + " is not an exported function";
    for (const Elf64_Phdr& p : m_segments)
        if (p.p_type == PT_LOAD && (p.p_flags & PF_X) != 0 && symbol.st_value >= p.p_vaddr &&
            symbol.st_value - p.p_vaddr < p.p_filesz)
            return {};
    return std::string(name) + " lies outside the module's code";
}

std::string CheckOuterHeader(int fd) {
    Elf64_Ehdr h;
    if (!ReadAt(fd, &h, sizeof h, 0) || std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_machine != kMachine)
        return "not an executable for this machine";
    if (h.e_type != ET_EXEC && h.e_type != ET_DYN) return "not an executable";
    return {};
}

std::string CheckSkin(int fd) {
    ElfSection section;
    std::string error;
    if (!FindElfSection(fd, kSkinSection, section, error)) return "skin section: " + error;
    unsigned char header[kSkinHeaderBytes] = {};
    const bool read = section.size >= sizeof header && ReadAt(fd, header, sizeof header, section.offset);
    if (!read || !SoundSkinHeader(header, section.size)) return "skin section: no sound resource header";
    return {};
}

} // namespace

bool SoundSkinHeader(const unsigned char* data, std::uint64_t size) {
    if (size < kSkinHeaderBytes || std::memcmp(data, "qres", 4) != 0) return false;
    // Qt reads the tables where the header says: they must lie inside the section.
    for (int field = 2; field <= 4; ++field)
        if (BigEndian32(data + 4 * field) >= size) return false;
    return true;
}

bool IsElfFile(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    unsigned char magic[SELFMAG];
    return file && ReadAt(file.Get(), magic, sizeof magic, 0) && std::memcmp(magic, ELFMAG, SELFMAG) == 0;
}

std::string CheckLauncherExecutable(const std::string& path) {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return "cannot open " + path;
    if (std::string why = CheckOuterHeader(file.Get()); !why.empty()) return why;
    ElfSection section;
    std::string error;
    if (!FindElfSection(file.Get(), kWindowModuleSection, section, error)) return "window module section: " + error;
    Module module(file.Get(), section);
    std::string why = module.CheckHeaders();
    if (why.empty()) why = module.CheckDynamic();
    if (why.empty()) why = module.CheckEntry(kWindowModuleEntry);
    if (!why.empty()) return "window module section: " + why;
    return CheckSkin(file.Get());
}
