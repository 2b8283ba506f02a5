#pragma once
// What the launcher's executable carries besides its own code, in sections of its
// ELF file: the window's module (app/start/WindowModule.h), a shared object that the
// copy loads from memory, and the skin (controls/SkinResources.h) in the binary form
// of Qt's resource compiler. A launcher whose sections do not load passes any MD5 and
// then never shows a window, so what is published is checked here first: from the
// file's bytes alone, nothing in it run or loaded, as a check of what a server serves
// must be.
#include <cstdint>
#include <string>

// The launcher's executable as installed and as a server's launcher tree holds it.
inline constexpr const char* kLauncherExecutableName = "Launcher.exe";
// The section of the executable that carries the window's module.
inline constexpr const char* kWindowModuleSection = ".vqwindow";
// The module's entry: int VqLauncherWindowMain(int argc, char** argv).
inline constexpr const char* kWindowModuleEntry = "VqLauncherWindowMain";
// The section of the executable that carries the skin.
inline constexpr const char* kSkinSection = ".vqskin";

// Whether a skin section's first size bytes hold a sound resource header: "qres",
// its version, and tables that begin inside the section, where Qt reads them.
bool SoundSkinHeader(const unsigned char* data, std::uint64_t size);

// True when the file at path begins as an ELF file does (a launcher for Linux; the
// Windows launcher is one executable without these sections).
bool IsElfFile(const std::string& path);

// Checks the launcher executable at path: an ELF executable for this machine whose
// section .vqwindow is an ELF shared object for this machine, with sound program
// headers, dynamic table and dynamic symbol table, that exports the module's entry as
// a function (found through its hash table, as the loader finds it), and whose
// section .vqskin holds a sound resource header. Empty when all holds, else the first
// reason it does not.
std::string CheckLauncherExecutable(const std::string& path);
