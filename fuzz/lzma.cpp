// The LZMA chunk decoder (patch/UnComPress.h, DoUnLzma) on a packaged file below
// "TempUpdata\Unzip\", as the patch finds it. A file that does not decode is left as
// it was. Keep inputs small (-max_len): a chunk may unpack to far more than its size.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "patch/UnComPress.h"

namespace {
const char kSource[] = "TempUpdata/Unzip/fuzz.bin";
const char kTemp[] = "TempUpdata/Unzip/Temp/fuzz.bin";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputCheck check(fuzz::Writes::Files);
    fuzz::WriteInput(kSource, data, size);
    CheckIsLzma("TempUpdata\\Unzip\\fuzz.bin");
    if (!DoUnLzma("fuzz.bin") && fuzz::ReadBytes(kSource) != std::string(reinterpret_cast<const char*>(data), size))
        fuzz::Fail("a file that did not decode was changed");
    std::remove(kSource);
    std::remove(kTemp);
    return 0;
}
