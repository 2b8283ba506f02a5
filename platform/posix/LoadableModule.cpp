#include "platform/LoadableModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>

#include "platform/FileIo.h"

void* LoadModuleFromBytes(const char* fileName, const char* what, const std::function<bool(int fd)>& fill,
                          std::string& error) {
    // An in-memory file first; where the system forbids running those, an unnamed
    // file in the current folder (the launcher's, which is executable since we run
    // from it).
    for (bool inMemory : {true, false}) {
        UniqueFd file(inMemory ? ::memfd_create(fileName, MFD_CLOEXEC)
                               : ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0700));
        if (!file || !fill(file.Get())) {
            error = std::string("cannot copy ") + what + ": " + std::strerror(errno);
            continue;
        }
        const std::string path = "/proc/self/fd/" + std::to_string(file.Get());
        if (void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL)) {
            // The loader knows the module by that name: were the descriptor closed, the
            // next module could get its number, and the loader would take the name for
            // this module and hand it back. The descriptor stays open with the module.
            (void)file.Release();
            return module;
        }
        const char* reason = ::dlerror();
        error = std::string("cannot load ") + what + ": " + (reason ? reason : "unknown error");
    }
    return nullptr;
}
