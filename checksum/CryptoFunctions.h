#pragma once
// The cryptographic module's functions, as the checksum and signature code call them.
#include <string>

#include "checksum/CryptoInterface.h"

struct CryptoFunctions {
    VqHashNewFn hashNew = nullptr;
    VqHashUpdateFn hashUpdate = nullptr;
    VqHashFinalFn hashFinal = nullptr;
    VqHashFreeFn hashFree = nullptr;
    VqEd25519GenerateFn generate = nullptr;
    VqEd25519PublicFn publicKey = nullptr;
    VqEd25519SignFn sign = nullptr;
    VqEd25519VerifyFn verify = nullptr;
};

// Fills f with the module's functions; false, with the reason in error, when the
// module cannot be had or speaks another interface (f then holds none).
bool LoadCryptoFunctions(CryptoFunctions& f, std::string& error);
