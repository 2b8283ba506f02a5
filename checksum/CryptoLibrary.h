#pragma once
// The hashes and signatures of the cryptographic module, which the launcher carries
// inside itself and loads when the first of them is asked for (the module's bytes are
// compiled into this library). A module that cannot be loaded makes every one of them
// fail, with one log line saying why: nothing is then checked as good.
#include <cstddef>
#include <memory>

enum class CryptoHashKind { Md5, Sha1 };

// One hash being computed. Throws std::runtime_error when the module cannot give one.
class CryptoHash {
public:
    explicit CryptoHash(CryptoHashKind kind);
    ~CryptoHash();
    CryptoHash(const CryptoHash&) = delete;
    CryptoHash& operator=(const CryptoHash&) = delete;

    void Update(const unsigned char* data, std::size_t length);
    // Writes the digest (16 bytes for MD5, 20 for SHA-1).
    void Final(unsigned char* digest);

private:
    void* m_hash;
};

// Ed25519 with 32-byte keys and 64-byte signatures; false on any failure.
bool CryptoEd25519Generate(unsigned char* privateKey, unsigned char* publicKey);
bool CryptoEd25519PublicKey(const unsigned char* privateKey, unsigned char* publicKey);
bool CryptoEd25519Sign(const unsigned char* privateKey, const unsigned char* message, std::size_t length,
                       unsigned char* signature);
bool CryptoEd25519Verify(const unsigned char* publicKey, const unsigned char* message, std::size_t length,
                         const unsigned char* signature);
