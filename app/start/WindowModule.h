#pragma once
// The launcher's window, its procedures and everything they link (the GUI toolkit,
// the network and archive libraries) are a module carried inside the launcher's own
// executable, in a section of its ELF file that is never mapped by itself, and not
// libraries the executable needs. So the installed launcher, which only copies
// itself and starts the copy, loads none of them, and the launcher stays one file
// that a self-update replaces whole. The copy loads the module from that section
// (through an anonymous in-memory file, or an unnamed file in the launcher's folder
// where the system allows no executable memory files) and runs its entry.
#include <string>

#include "platform/ElfSection.h"
#include "platform/LauncherImage.h"

// The file this process runs, opened as that file (whatever its path names now).
inline constexpr const char* kOwnExecutable = "/proc/self/exe";
// The section and the module's entry: platform/LauncherImage.h.
using WindowModuleEntry = int (*)(int argc, char** argv);

// Loads the module carried in the section of the executable at executablePath and
// returns its entry; null with a reason in error when it cannot. The module stays
// loaded for the rest of the process.
WindowModuleEntry LoadWindowModule(const std::string& executablePath, std::string& error);

// The copy's run: loads the window's module from the executable file this process
// runs (kOwnExecutable) and runs it; returns what the module's entry returns. When
// the module cannot be loaded, the reason goes to the log and the result is 1.
int RunWindowModule(int argc, char** argv);
