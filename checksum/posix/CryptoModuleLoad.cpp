/*
 * Loads the module from bytes linked into this library and fills the function table by looking up
 * its exported names. The interface number is checked before any other function is looked up.
 */
#include <dlfcn.h>

#include "checksum/CryptoFunctions.h"
#include "platform/FileIo.h"
#include "platform/LoadableModule.h"

// The module's bytes, compiled into this library (CryptoModuleBytes.S).
extern "C" const unsigned char vq_crypto_module_bytes[];
extern "C" const unsigned char vq_crypto_module_end[];

namespace {

template <typename Function>
bool Find(void* module, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(module, name));
    return function != nullptr;
}

} // namespace

bool LoadCryptoFunctions(CryptoFunctions& f, std::string& error) {
    // Both symbols only mark addresses, so the size is the distance between them.
    const std::size_t size = static_cast<std::size_t>(vq_crypto_module_end - vq_crypto_module_bytes);
    void* module = LoadModuleFromBytes(
        "vqlauncher-crypto", "the cryptographic module",
        [size](int fd) { return WriteAll(fd, vq_crypto_module_bytes, size); }, error);
    if (module == nullptr) return false;
    VqCryptoInterfaceFn version = nullptr;
    // The lookup must come first: when the name is absent, the version pointer is null and is not
    // called.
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
    // The lookups stop at the first missing name, with earlier pointers already stored; the reset
    // leaves no partly filled table.
    f = CryptoFunctions();
    return false;
}
