// The package extraction (patch/UnComPress.h, UnComPress) into a fresh folder. Whatever
// the archive says, nothing may be written outside that folder (a sentinel folder
// beside it stays empty, and InputCheck finds no other file) and no symbolic link
// may be made.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "fuzz/FuzzSupport.h"
#include "patch/UnComPress.h"

namespace fs = std::filesystem;

namespace {
const char kArchive[] = "fuzz.zip";
const char kDest[] = "out/game/dest";
const char kSentinel[] = "out/game/sentinel";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputCheck check(fuzz::Writes::Files);
    static const bool sentinelMade = [] {
        std::error_code ec;
        fs::create_directories(kSentinel, ec);
        return !ec;
    }();
    if (!sentinelMade) fuzz::Fail("cannot make the sentinel folder");
    fuzz::WriteInput(kArchive, data, size);
    if (mkdir(kDest, 0755) != 0) fuzz::Fail("cannot make the destination");
    UnComPress(kArchive, "out\\game\\dest");

    std::error_code ec;
    if (!fs::is_empty(kSentinel, ec) || ec) fuzz::Fail("something was written beside the destination");
    for (auto it = fs::recursive_directory_iterator(kDest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (!ec && !fs::is_regular_file(status) && !fs::is_directory(status))
            fuzz::Fail("the extraction made something other than files and folders", it->path().string());
    }
    if (ec) fuzz::Fail("cannot walk the destination", ec.message());
    fuzz::RemoveTree(kDest);
    std::remove(kArchive);
    return 0;
}
