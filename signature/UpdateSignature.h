#pragma once
// Ed25519 signatures of update files. Keys and signatures are raw byte strings
// (32-byte keys, 64-byte signatures); key files hold them as hexadecimal text.
// A detached signature of a file lies beside it with ".sig" appended to its name
// and covers the file's bytes exactly as stored.
#include <cstddef>
#include <string>

constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;
// Files larger than this are never signed or verified (update descriptions are small).
constexpr std::size_t kSignedFileLimit = 64u * 1024u * 1024u;

// Hexadecimal text (either case, no separators) to bytes; false on an odd length or
// a non-hex digit (bytes then unchanged).
bool HexToBytes(const std::string& hex, std::string& bytes);
// Bytes to upper-case hexadecimal text.
std::string BytesToHex(const std::string& bytes);

// A fresh key pair from the system's random source; false if it failed.
bool Ed25519GenerateKeyPair(std::string& privateKey, std::string& publicKey);
// The public key belonging to a 32-byte private key; false for a bad key.
bool Ed25519PublicKeyOf(const std::string& privateKey, std::string& publicKey);
// The 64-byte signature of message; false for a bad key.
bool Ed25519Sign(const std::string& privateKey, const std::string& message, std::string& signature);
// True only when signature is 64 bytes and verifies for message under publicKey.
bool Ed25519Verify(const std::string& publicKey, const std::string& message, const std::string& signature);
// The same for a key ring, one or more 32-byte keys one after the other: true when
// any of them verifies. A ring whose length is not a multiple of 32 verifies nothing.
bool Ed25519VerifyAny(const std::string& keyRing, const std::string& message, const std::string& signature);

// Reads a whole file of at most kSignedFileLimit bytes; false when it cannot. Like
// every launcher file call, a '\' in path is taken as a folder separator.
bool ReadFileBytes(const std::string& path, std::string& bytes);
// True only when signaturePath holds exactly 64 bytes that verify for the bytes of
// path under the key or under any key of a ring (Ed25519VerifyAny).
bool Ed25519VerifyFile(const std::string& publicKey, const std::string& path, const std::string& signaturePath);

// A key file's text: 64 hexadecimal digits, surrounding white space allowed (at most
// 4096 bytes in all). False (key unchanged) for anything else.
bool ParseKeyText(const std::string& text, std::string& key);
// A key file, read by ParseKeyText. False (key unchanged) when the file cannot be
// read or holds anything else.
bool ReadKeyFile(const std::string& path, std::string& key);

// The keys that version files and manifests from the update server must be signed
// with, as a ring for Ed25519VerifyAny: fixed when the launcher is built
// (VQ_UPDATE_PUBLIC_KEY, one key or two separated by a comma while keys rotate).
// Empty when none was built in; a malformed built-in key yields a ring that
// verifies nothing.
std::string GetUpdatePublicKey();
// "HEX" or "HEX,HEX" (64 hexadecimal digits each) to a key ring; false (ring
// unchanged) for anything else, the empty text included.
bool ParseUpdateKeyList(const std::string& text, std::string& keyRing);
#ifdef VQ_TEST_SEAMS
// Test builds only: replaces the built-in keys for this process (the form of
// VQ_UPDATE_PUBLIC_KEY; empty: no key). False, with nothing changed, for text
// that is neither empty nor one or two keys.
// Nothing reads the environment or any file for this: only code can call it.
bool SetUpdatePublicKeyForTesting(const std::string& hex);
#endif
// Writes "update files are not signed..." to the log the first time it is called
// in the process, and nothing afterwards.
void LogUnsignedUpdatesOnce();
