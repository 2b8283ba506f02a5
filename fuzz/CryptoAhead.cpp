// The cryptographic module loaded before the first input (fuzz/FuzzSupport.h).
#include <stdexcept>

#include "checksum/CryptoLibrary.h"
#include "fuzz/FuzzSupport.h"

void fuzz::LoadCryptoModuleAhead() {
    try {
        CryptoHash hash(CryptoHashKind::Md5);
    } catch (const std::exception& e) {
        Fail("the cryptographic module cannot be loaded", e.what());
    }
}
