#pragma once
// Sections of 64-bit ELF files, read with bounds: what the launcher carries in its
// own executable (the window's module, the skin) is found by section name.
#include <cstddef>
#include <cstdint>
#include <string>

struct ElfSection {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Finds the section called name in the 64-bit ELF file open on fd, with its bytes
// inside the file. False with a reason in error when the file is no such ELF file,
// its tables are damaged, or it has no such section.
bool FindElfSection(int fd, const char* name, ElfSection& section, std::string& error);

// Reads size bytes at offset, going on after short reads and signals; false at the
// file's end or on an error.
bool ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);
