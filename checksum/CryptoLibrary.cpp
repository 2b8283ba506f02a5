/*
 * Forwards hash and Ed25519 calls to a table of function pointers, loaded once by the first call
 * that needs it. A CryptoHash owns one opaque handle: the constructor makes it, Update feeds it,
 * Final writes the digest and the destructor releases it. Hash failures are thrown, while the
 * Ed25519 functions report theirs as false.
 */
#include "checksum/CryptoLibrary.h"

#include <mutex>
#include <stdexcept>
#include <string>

#include "checksum/CryptoFunctions.h"
#include "util/Log.h"

namespace {

// The module's functions, loaded by the first caller; null when it cannot be loaded
// (said once in the log).
const CryptoFunctions* Functions() {
    static CryptoFunctions functions;
    static bool loaded = false;
    static std::once_flag once;
    // Threads that arrive during the first load wait here, so none sees a half-filled table. A
    // load that returned false is not tried again: later calls get null.
    std::call_once(once, [] {
        std::string error;
        loaded = LoadCryptoFunctions(functions, error);
        if (!loaded) VQ_LOG("no checksum or signature can be computed: %s", error.c_str());
    });
    return loaded ? &functions : nullptr;
}

} // namespace

CryptoHash::CryptoHash(CryptoHashKind kind) : m_hash(nullptr) {
    const CryptoFunctions* f = Functions();
    if (f != nullptr) m_hash = f->hashNew(kind == CryptoHashKind::Md5 ? kCryptoMd5 : kCryptoSha1);
    // Covers a missing module and a null handle alike. After this throw the destructor does not
    // run, so the other members can use Functions() without a null check.
    if (m_hash == nullptr) throw std::runtime_error("no hash");
}

CryptoHash::~CryptoHash() {
    Functions()->hashFree(m_hash);
}

void CryptoHash::Update(const unsigned char* data, std::size_t length) {
    if (Functions()->hashUpdate(m_hash, data, length) == 0) throw std::runtime_error("hash update failed");
}

void CryptoHash::Final(unsigned char* digest) {
    if (Functions()->hashFinal(m_hash, digest) == 0) throw std::runtime_error("hash final failed");
}

bool CryptoEd25519Generate(unsigned char* privateKey, unsigned char* publicKey) {
    const CryptoFunctions* f = Functions();
    // The null test comes first, so without the module nothing is called; only a result of 1 is
    // success.
    return f != nullptr && f->generate(privateKey, publicKey) == 1;
}

bool CryptoEd25519PublicKey(const unsigned char* privateKey, unsigned char* publicKey) {
    const CryptoFunctions* f = Functions();
    return f != nullptr && f->publicKey(privateKey, publicKey) == 1;
}

bool CryptoEd25519Sign(const unsigned char* privateKey, const unsigned char* message, std::size_t length,
                       unsigned char* signature) {
    const CryptoFunctions* f = Functions();
    return f != nullptr && f->sign(privateKey, message, length, signature) == 1;
}

bool CryptoEd25519Verify(const unsigned char* publicKey, const unsigned char* message, std::size_t length,
                         const unsigned char* signature) {
    const CryptoFunctions* f = Functions();
    return f != nullptr && f->verify(publicKey, message, length, signature) == 1;
}
