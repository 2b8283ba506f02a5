// The skin carried in a section of the launcher's own executable
// (controls/SkinResources.h), mapped from the file and never copied: the pictures are
// drawn from the mapping, whose pages are read as they are first drawn. The mapping
// stays for the process's life, as the registered resources need.
#include <QResource>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "controls/SkinResources.h"
#include "platform/ElfSection.h"
#include "platform/FileIo.h"
#include "platform/LauncherImage.h"
#include "util/Log.h"

namespace {

bool Fail(const std::string& reason) {
    VQ_LOG("the skin cannot be read: %s", reason.c_str());
    return false;
}

} // namespace

bool RegisterSkinResources() {
    // The file this process runs, not the one its path names now: the copy may have
    // been replaced since it started.
    const std::string path = "/proc/self/exe";
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return Fail("cannot open " + path + ": " + std::strerror(errno));
    ElfSection section;
    std::string error;
    if (!FindElfSection(file.Get(), kSkinSection, section, error)) return Fail(error);
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t lead = section.offset % page;
    const auto length = static_cast<std::size_t>(section.size + lead);
    void* mapping =
        ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.Get(), static_cast<off_t>(section.offset - lead));
    if (mapping == MAP_FAILED) return Fail(std::string("cannot map the section: ") + std::strerror(errno));
    const auto* data = static_cast<const unsigned char*>(mapping) + lead;
    if (!SoundSkinHeader(data, section.size) || !QResource::registerResource(data)) {
        ::munmap(mapping, length);
        return Fail("damaged section");
    }
    return true;
}
