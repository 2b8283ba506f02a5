#pragma once
// The C interface between the launcher and its cryptographic module
// (checksum/CryptoModule.cpp): the functions' names and types, and the constants both
// sides share. Every function returns 1 for success and 0 for failure, unless it says
// otherwise.
#include <cstddef>

#ifdef _WIN32
// Linked into the program itself there: nothing to export.
#define VQ_CRYPTO_EXPORT
#else
#define VQ_CRYPTO_EXPORT __attribute__((visibility("default")))
#endif

// Raised when a function's meaning changes: a module of another version is refused.
inline constexpr int kCryptoInterfaceVersion = 1;
inline constexpr int kCryptoMd5 = 1;
inline constexpr int kCryptoSha1 = 2;
inline constexpr std::size_t kCryptoEd25519KeyBytes = 32;
inline constexpr std::size_t kCryptoEd25519SignatureBytes = 64;

extern "C" {
// int vq_crypto_interface(): kCryptoInterfaceVersion.
using VqCryptoInterfaceFn = int (*)();
// void* vq_hash_new(int algorithm): a hash of kCryptoMd5 or kCryptoSha1; null when it
// cannot be made. Freed by vq_hash_free.
using VqHashNewFn = void* (*)(int);
using VqHashUpdateFn = int (*)(void*, const unsigned char*, std::size_t);
// Writes the digest (16 or 20 bytes) and starts the hash afresh.
using VqHashFinalFn = int (*)(void*, unsigned char*);
using VqHashFreeFn = void (*)(void*);
// (private key out, public key out), 32 bytes each.
using VqEd25519GenerateFn = int (*)(unsigned char*, unsigned char*);
// (private key, public key out).
using VqEd25519PublicFn = int (*)(const unsigned char*, unsigned char*);
// (private key, message, length, signature out of 64 bytes).
using VqEd25519SignFn = int (*)(const unsigned char*, const unsigned char*, std::size_t, unsigned char*);
// (public key, message, length, signature of 64 bytes): 1 when the signature is good.
using VqEd25519VerifyFn = int (*)(const unsigned char*, const unsigned char*, std::size_t, const unsigned char*);
}
