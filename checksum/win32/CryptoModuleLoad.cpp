/*
 * Fills the function table with the addresses of functions linked into the program, so nothing is
 * loaded or looked up by name at run time. A differing interface number returns false before the
 * table is touched.
 */
#include "checksum/CryptoFunctions.h"

// The module is linked into the program here: its functions are taken as they are.
extern "C" {
// C linkage keeps parameter types out of the symbol names, so the linker does not notice a
// declaration here that differs from the module's definition: change both together.
int vq_crypto_interface();
void* vq_hash_new(int algorithm);
int vq_hash_update(void* hash, const unsigned char* data, std::size_t length);
int vq_hash_final(void* hash, unsigned char* digest);
void vq_hash_free(void* hash);
int vq_ed25519_generate(unsigned char* privateKey, unsigned char* publicKey);
int vq_ed25519_public(const unsigned char* privateKey, unsigned char* publicKey);
int vq_ed25519_sign(const unsigned char* privateKey, const unsigned char* message, std::size_t length,
                    unsigned char* signature);
int vq_ed25519_verify(const unsigned char* publicKey, const unsigned char* message, std::size_t length,
                      const unsigned char* signature);
}

bool LoadCryptoFunctions(CryptoFunctions& f, std::string& error) {
    if (vq_crypto_interface() != kCryptoInterfaceVersion) {
        error = "the cryptographic module speaks another interface";
        return false;
    }
    f.hashNew = vq_hash_new;
    f.hashUpdate = vq_hash_update;
    f.hashFinal = vq_hash_final;
    f.hashFree = vq_hash_free;
    f.generate = vq_ed25519_generate;
    f.publicKey = vq_ed25519_public;
    f.sign = vq_ed25519_sign;
    f.verify = vq_ed25519_verify;
    return true;
}
