/*
 * Turns the embedded module's bytes into callable functions, and wraps those as a hash class and a
 * set of Ed25519 helpers. Each wrapper reaches the module through Functions(), whose first call
 * hands the bytes to the module loader and resolves the symbols into one shared table. After that
 * the table is only read, and a load that failed stays failed for the rest of the process. Hashes
 * report failure by exception, the Ed25519 helpers by false.
 */
#include "checksum/CryptoLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "checksum/CryptoInterface.h"
#include "platform/FileIo.h"
#include "platform/LoadableModule.h"
#include "util/Log.h"

// The module's bytes, compiled into this library (CryptoModuleBytes.S).
extern "C" const unsigned char vq_crypto_module_bytes[];
extern "C" const unsigned char vq_crypto_module_end[];

namespace {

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

template <typename Function>
bool Find(void* module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(module, name));
    return function != nullptr;
}

bool LoadFunctions(CryptoFunctions& f, std::string& error) {
    // Both arrays are declared without a bound, so sizeof cannot be used and the length is the
    // distance between the two labels: an end 4096 bytes past the start gives 4096.
    const std::size_t size = static_cast<std::size_t>(vq_crypto_module_end - vq_crypto_module_bytes);
    void* module = LoadModuleFromBytes(
        "vqlauncher-crypto", "the cryptographic module",
        [size](int fd) { return WriteAll(fd, vq_crypto_module_bytes, size); }, error);
    if (module == nullptr) return false;
    VqCryptoInterfaceFn version = nullptr;
    // Checked before the other lookups: dlsym yields untyped addresses, so only a matching version
    // vouches for the signatures they are cast to.
    if (!Find(module, "vq_crypto_interface", version) || version() != kCryptoInterfaceVersion) {
        error = "the cryptographic module speaks another interface";
        return false;
    }
    if (Find(module, "vq_hash_new", f.hashNew) && Find(module, "vq_hash_update", f.hashUpdate) &&
        Find(module, "vq_hash_final", f.hashFinal) && Find(module, "vq_hash_free", f.hashFree) &&
        Find(module, "vq_ed25519_generate", f.generate) && Find(module, "vq_ed25519_public", f.publicKey) &&
        Find(module, "vq_ed25519_sign", f.sign) && Find(module, "vq_ed25519_verify", f.verify))
        return true;
    error = "the cryptographic module lacks a function";
    // Clears the pointers found before the missing one, so a failure leaves no half-filled table.
    f = CryptoFunctions();
    return false;
}

// The module's functions, loaded by the first caller; null when it cannot be loaded
// (said once in the log).
const CryptoFunctions* Functions() {
    static CryptoFunctions functions;
    static bool loaded = false;
    static std::once_flag once;
    // Concurrent first callers wait here until the load has finished, so the reads after it need
    // no lock. A load that returns false also counts as done: later calls neither retry nor log
    // again.
    std::call_once(once, [] {
        std::string error;
        loaded = LoadFunctions(functions, error);
        if (!loaded) VQ_LOG("no checksum or signature can be computed: %s", error.c_str());
    });
    return loaded ? &functions : nullptr;
}

} // namespace

CryptoHash::CryptoHash(CryptoHashKind kind) : m_hash(nullptr) {
    const CryptoFunctions* f = Functions();
    if (f != nullptr) m_hash = f->hashNew(kind == CryptoHashKind::Md5 ? kCryptoMd5 : kCryptoSha1);
    // Covers both a module that did not load and a hash it could not make. Since a throwing
    // constructor leaves no object to destroy, the destructor can use the table without a null
    // test.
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

// False means a bad signature or an unavailable module alike; the caller cannot tell them apart.
bool CryptoEd25519Verify(const unsigned char* publicKey, const unsigned char* message, std::size_t length,
                         const unsigned char* signature) {
    const CryptoFunctions* f = Functions();
    return f != nullptr && f->verify(publicKey, message, length, signature) == 1;
}
