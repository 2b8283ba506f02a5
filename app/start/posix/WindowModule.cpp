#include "app/start/WindowModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/FileIo.h"
#include "platform/LoadableModule.h"
#include "util/Log.h"

namespace {

const std::size_t kCopyBufferBytes = 1 << 20;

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
    // The running file itself, not the path that names it: a copy replaced since this
    // process started (by another start, or a self-update) must not lend its module.
    WindowModuleEntry entry = LoadWindowModule(kOwnExecutable, error);
    int result = 1;
    if (entry == nullptr)
        VQ_LOG("the window cannot be shown: %s", error.c_str());
    else
        result = entry(argc, argv);
    if (fonts.joinable()) fonts.join();
    return result;
}
