// The unscrambler of descriptions and manifests (patch/UnCypt.h), on a file as the
// launcher finds it. Also the way back: any content scrambled with CryptFile must
// unscramble to itself.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "patch/UnCypt.h"

namespace {
const char kPath[] = "fuzz.dat";
const char kPlainPath[] = "plain.dat";
const char kScrambledPath[] = "scrambled.dat";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputCheck check(fuzz::Writes::Files);
    static const CryptKey key = BuildCryptKey();
    fuzz::WriteInput(kPath, data, size);
    UnCyptFile(key, kPath);
    std::remove(kPath);

    fuzz::WriteInput(kPlainPath, data, size);
    if (!CryptFile(key, kPlainPath, kScrambledPath)) fuzz::Fail("CryptFile failed");
    if (!UnCyptFile(key, kScrambledPath)) fuzz::Fail("a file made by CryptFile does not unscramble");
    if (fuzz::ReadBytes(kScrambledPath) != std::string(reinterpret_cast<const char*>(data), size))
        fuzz::Fail("a file made by CryptFile unscrambles to other bytes");
    std::remove(kPlainPath);
    std::remove(kScrambledPath);
    return 0;
}
