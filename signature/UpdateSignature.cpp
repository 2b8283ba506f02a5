/*
 * Signs and verifies byte strings and files with Ed25519, and reads the keys for it from
 * hexadecimal text. The crypto library works on bare pointers, so lengths are checked here before
 * it is called. Ed25519VerifyFile loads a signature and its file through ReadFileBytes and hands
 * both to Ed25519VerifyAny, which tries the keys of a ring in turn. Functions with an output
 * parameter build the result in a local and swap it in at the end, so a failure leaves the
 * caller's value untouched.
 */
#include "signature/UpdateSignature.h"

#include <cctype>
#include <fstream>
#include <iterator>

#include "checksum/CryptoLibrary.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {
const char kHexDigits[] = "0123456789ABCDEF";

// Both pointer helpers borrow the string's storage, so the string must outlive the call and not be
// resized during it.
const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* MutableBytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}
} // namespace

bool HexToBytes(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigitValue(hex[i]), lo = HexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // "4F" gives 4 * 16 + 15 = 79. Empty text passes through with no bytes, which is why the
        // key parsers test the length themselves.
        out.push_back(static_cast<char>(hi * 16 + lo));
    }
    bytes.swap(out);
    return true;
}

std::string BytesToHex(const std::string& bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // The unsigned type matters: a negative char shifted right would give a negative index into
    // the digit table. 0xAF splits into 10 and 15 and becomes "AF".
    for (unsigned char c : bytes) {
        hex.push_back(kHexDigits[c >> 4]);
        hex.push_back(kHexDigits[c & 15]);
    }
    return hex;
}

bool Ed25519GenerateKeyPair(std::string& privateKey, std::string& publicKey) {
    // The library writes through raw pointers, so both strings must already have their full size.
    std::string privateBytes(kEd25519KeyBytes, '\0');
    std::string publicBytes(kEd25519KeyBytes, '\0');
    if (!CryptoEd25519Generate(MutableBytes(privateBytes), MutableBytes(publicBytes))) return false;
    privateKey.swap(privateBytes);
    publicKey.swap(publicBytes);
    return true;
}

bool Ed25519PublicKeyOf(const std::string& privateKey, std::string& publicKey) {
    if (privateKey.size() != kEd25519KeyBytes) return false;
    std::string out(kEd25519KeyBytes, '\0');
    if (!CryptoEd25519PublicKey(Bytes(privateKey), MutableBytes(out))) return false;
    publicKey.swap(out);
    return true;
}

bool Ed25519Sign(const std::string& privateKey, const std::string& message, std::string& signature) {
    if (privateKey.size() != kEd25519KeyBytes) return false;
    std::string out(kEd25519SignatureBytes, '\0');
    if (!CryptoEd25519Sign(Bytes(privateKey), Bytes(message), message.size(), MutableBytes(out))) return false;
    signature.swap(out);
    return true;
}

bool Ed25519Verify(const std::string& publicKey, const std::string& message, const std::string& signature) {
    if (publicKey.size() != kEd25519KeyBytes || signature.size() != kEd25519SignatureBytes) return false;
    return CryptoEd25519Verify(Bytes(publicKey), Bytes(message), message.size(), Bytes(signature));
}

bool Ed25519VerifyAny(const std::string& keyRing, const std::string& message, const std::string& signature) {
    // The length test also keeps substr from yielding a short last key. The single NUL byte that
    // UpdateKey.cpp uses for a malformed built-in key is refused here.
    if (keyRing.empty() || keyRing.size() % kEd25519KeyBytes != 0) return false;
    for (std::size_t at = 0; at < keyRing.size(); at += kEd25519KeyBytes)
        if (Ed25519Verify(keyRing.substr(at, kEd25519KeyBytes), message, signature)) return true;
    return false;
}

bool ParseUpdateKeyList(const std::string& text, std::string& keyRing) {
    std::string ring;
    std::size_t start = 0;
    int count = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string hex = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::string bytes;
        // The order counts: the length is tested first, so an empty piece, as in "HEX,", is
        // refused, and count rises only for a well-formed key. A third key makes it 3 and fails
        // the whole list.
        if (hex.size() != 2 * kEd25519KeyBytes || !HexToBytes(hex, bytes) || ++count > 2) return false;
        ring += bytes;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    keyRing.swap(ring);
    return true;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
    // Launcher paths keep backslashes; the file system sees slashes.
    std::ifstream in(ToNativePath(path), std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    // tellg gives -1 when the stream has failed. Testing the sign first keeps that from turning
    // into a huge unsigned size, and the limit is applied before any memory is taken.
    if (size < 0 || static_cast<unsigned long long>(size) > kSignedFileLimit) return false;
    in.seekg(0, std::ios::beg);
    std::string out(static_cast<std::size_t>(size), '\0');
    // An empty file is valid and gives empty bytes. For others a read that comes up short, as when
    // the file shrank meanwhile, fails.
    if (size > 0 && !in.read(out.data(), size)) return false;
    // A file that grew after the size was taken is not what was measured: refuse it.
    if (in.peek() != std::char_traits<char>::eof()) return false;
    bytes.swap(out);
    return true;
}

bool Ed25519VerifyFile(const std::string& publicKey, const std::string& path, const std::string& signaturePath) {
    std::string message, signature;
    // The signature goes first, so a missing one or one of the wrong length is refused before the
    // possibly much larger file is loaded.
    if (!ReadFileBytes(signaturePath, signature) || signature.size() != kEd25519SignatureBytes) return false;
    if (!ReadFileBytes(path, message)) return false;
    return Ed25519VerifyAny(publicKey, message, signature);
}

bool ParseKeyText(const std::string& text, std::string& key) {
    if (text.size() > 4096) return false;
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    std::string bytes;
    // Only the ends were trimmed, so white space between digits is still in the text and
    // HexToBytes refuses it.
    if (e - b != 2 * kEd25519KeyBytes || !HexToBytes(text.substr(b, e - b), bytes)) return false;
    key.swap(bytes);
    return true;
}

bool ReadKeyFile(const std::string& path, std::string& key) {
    std::string text;
    // The file is read as raw bytes, so a final CR LF reaches ParseKeyText and is trimmed there.
    return ReadFileBytes(path, text) && ParseKeyText(text, key);
}
