/* The cryptographic module's bytes (checksum/module), compiled into the checksum
   library for checksum/CryptoLibrary.cpp to load at first use. */
    .section .rodata.vqcryptomodule, "a"
    .balign 64
    .globl vq_crypto_module_bytes
    .hidden vq_crypto_module_bytes
vq_crypto_module_bytes:
    .incbin VQ_CRYPTO_MODULE_FILE
    .globl vq_crypto_module_end
    .hidden vq_crypto_module_end
vq_crypto_module_end:
    .section .note.GNU-stack, "", @progbits
