// The signature and key readers (signature/UpdateSignature.h) on a file's bytes: as a
// key file's text (the launcher's public key and the publishing tool's keys, public
// and private), read into 32 bytes that print back as the digits given; and as a
// detached signature of the version text "1.0.1" under the fixed test key that
// fuzz/make-corpus signs with, which only the one true signature passes. For some
// inputs also through the files, which must read the same.
#include <cctype>
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "signature/UpdateSignature.h"

namespace {
const char kKeyPath[] = "key";
const char kMessagePath[] = "version";
const char kSignaturePath[] = "version.sig";
const char kMessage[] = "1.0.1";
// The private key fuzz/make-corpus signs its seed with.
const char kPrivateKeyHex[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

struct Keys {
    std::string publicKey;
    std::string signature; // the message's one true signature
};

const Keys& TestKeys() {
    static const Keys keys = [] {
        Keys k;
        std::string privateKey;
        if (!HexToBytes(kPrivateKeyHex, privateKey) || !Ed25519PublicKeyOf(privateKey, k.publicKey) ||
            !Ed25519Sign(privateKey, kMessage, k.signature))
            fuzz::Fail("the test key cannot sign");
        return k;
    }();
    return keys;
}

// The digits of a key text as BytesToHex prints them: blanks around dropped, upper case.
std::string Digits(const std::string& text) {
    std::size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    std::string digits = text.substr(b, e - b);
    for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return digits;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool files = fuzz::ThroughFiles(data, size);
    fuzz::InputCheck check(files ? fuzz::Writes::Files : fuzz::Writes::Nothing);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const Keys& keys = TestKeys();

    std::string key = "unchanged";
    const bool parsed = ParseKeyText(bytes, key);
    if (parsed && (key.size() != kEd25519KeyBytes || BytesToHex(key) != Digits(bytes)))
        fuzz::Fail("a key text reads as other digits", BytesToHex(key));
    if (!parsed && key != "unchanged") fuzz::Fail("a refused key text changed the key");

    const bool verified = Ed25519Verify(keys.publicKey, kMessage, bytes);
    if (verified != (bytes == keys.signature)) fuzz::Fail("a signature other than the true one verifies");
    if (!files) return 0;

    fuzz::WriteInput(kKeyPath, data, size);
    std::string fromFile = "unchanged";
    if (ReadKeyFile(kKeyPath, fromFile) != parsed || fromFile != key)
        fuzz::Fail("the key file reads otherwise than its text");
    fuzz::WriteInput(kMessagePath, reinterpret_cast<const std::uint8_t*>(kMessage), sizeof kMessage - 1);
    fuzz::WriteInput(kSignaturePath, data, size);
    if (Ed25519VerifyFile(keys.publicKey, kMessagePath, kSignaturePath) != verified)
        fuzz::Fail("the signature file verifies otherwise than its bytes");
    std::remove(kKeyPath);
    std::remove(kMessagePath);
    std::remove(kSignaturePath);
    return 0;
}
