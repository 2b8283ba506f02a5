// The cryptographic module: the hashes and signatures the launcher takes from the
// cryptographic library, behind a small C interface (checksum/CryptoLibrary.h loads
// it). The library is large to load (tens of thousands of symbol bindings), so it is
// loaded with this module when the first checksum or signature asks for it, not
// before the window. No exception leaves the module: failures are results.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <cryptopp/xed25519.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "checksum/CryptoInterface.h"

namespace {

template <typename Function>
int Guarded(Function function) {
    try {
        return function() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void CopyKey(const CryptoPP::ed25519PrivateKey& key, unsigned char* privateKey, unsigned char* publicKey) {
    if (privateKey != nullptr) std::memcpy(privateKey, key.GetPrivateKeyBytePtr(), kCryptoEd25519KeyBytes);
    std::memcpy(publicKey, key.GetPublicKeyBytePtr(), kCryptoEd25519KeyBytes);
}

} // namespace

extern "C" {

VQ_CRYPTO_EXPORT int vq_crypto_interface() {
    return kCryptoInterfaceVersion;
}

VQ_CRYPTO_EXPORT void* vq_hash_new(int algorithm) {
    try {
        if (algorithm == kCryptoMd5) return new CryptoPP::Weak1::MD5;
        if (algorithm == kCryptoSha1) return new CryptoPP::SHA1;
    } catch (...) {}
    return nullptr;
}

VQ_CRYPTO_EXPORT int vq_hash_update(void* hash, const unsigned char* data, std::size_t length) {
    return Guarded([&] {
        static_cast<CryptoPP::HashTransformation*>(hash)->Update(data, length);
        return true;
    });
}

VQ_CRYPTO_EXPORT int vq_hash_final(void* hash, unsigned char* digest) {
    return Guarded([&] {
        static_cast<CryptoPP::HashTransformation*>(hash)->Final(digest);
        return true;
    });
}

VQ_CRYPTO_EXPORT void vq_hash_free(void* hash) {
    delete static_cast<CryptoPP::HashTransformation*>(hash);
}

VQ_CRYPTO_EXPORT int vq_ed25519_generate(unsigned char* privateKey, unsigned char* publicKey) {
    return Guarded([&] {
        CryptoPP::AutoSeededRandomPool rng;
        CryptoPP::ed25519Signer signer(rng);
        CopyKey(dynamic_cast<const CryptoPP::ed25519PrivateKey&>(signer.GetPrivateKey()), privateKey, publicKey);
        return true;
    });
}

VQ_CRYPTO_EXPORT int vq_ed25519_public(const unsigned char* privateKey, unsigned char* publicKey) {
    return Guarded([&] {
        CryptoPP::ed25519Signer signer(privateKey);
        CopyKey(dynamic_cast<const CryptoPP::ed25519PrivateKey&>(signer.GetPrivateKey()), nullptr, publicKey);
        return true;
    });
}

VQ_CRYPTO_EXPORT int vq_ed25519_sign(const unsigned char* privateKey, const unsigned char* message, std::size_t length,
                                     unsigned char* signature) {
    return Guarded([&] {
        CryptoPP::ed25519Signer signer(privateKey);
        // Ed25519 signing is deterministic; the generator is part of the interface only.
        CryptoPP::AutoSeededRandomPool rng;
        return signer.SignMessage(rng, message, length, signature) == kCryptoEd25519SignatureBytes;
    });
}

VQ_CRYPTO_EXPORT int vq_ed25519_verify(const unsigned char* publicKey, const unsigned char* message, std::size_t length,
                                       const unsigned char* signature) {
    return Guarded([&] {
        CryptoPP::ed25519Verifier verifier(publicKey);
        return verifier.VerifyMessage(message, length, signature, kCryptoEd25519SignatureBytes);
    });
}

} // extern "C"
