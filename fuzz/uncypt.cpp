// The unscrambler of descriptions and manifests (patch/UnCypt.h), on bytes and, for
// some inputs, on a file as the launcher finds it: both give the same. Also the way
// back: any content scrambled with CryptBytes must unscramble to itself, and
// CryptFile must write what CryptBytes gives.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "patch/UnCypt.h"

namespace {
const char kPath[] = "fuzz.dat";
const char kPlainPath[] = "plain.dat";
const char kScrambledPath[] = "scrambled.dat";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool files = fuzz::ThroughFiles(data, size);
    fuzz::InputCheck check(files ? fuzz::Writes::Files : fuzz::Writes::Nothing);
    static const CryptKey key = BuildCryptKey();
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string plain = input;
    const bool read = UnCyptBytes(key, plain);

    std::string scrambled;
    if (!CryptBytes(key, input, scrambled)) fuzz::Fail("CryptBytes failed");
    std::string back = scrambled;
    if (!UnCyptBytes(key, back)) fuzz::Fail("bytes made by CryptBytes do not unscramble");
    if (back != input) fuzz::Fail("bytes made by CryptBytes unscramble to other bytes");
    if (!files) return 0;

    fuzz::WriteInput(kPath, data, size);
    if (UnCyptFile(key, kPath) != read) fuzz::Fail("the file and its bytes unscramble differently");
    // A file that fails its check holds its unscrambled content all the same.
    if (fuzz::ReadBytes(kPath) != plain) fuzz::Fail("the file unscrambles to other bytes than its bytes");
    std::remove(kPath);

    fuzz::WriteInput(kPlainPath, data, size);
    if (!CryptFile(key, kPlainPath, kScrambledPath)) fuzz::Fail("CryptFile failed");
    if (fuzz::ReadBytes(kScrambledPath) != scrambled) fuzz::Fail("CryptFile writes other bytes than CryptBytes");
    std::remove(kPlainPath);
    std::remove(kScrambledPath);
    return 0;
}
