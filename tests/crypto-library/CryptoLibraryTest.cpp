// The launcher does not link the cryptographic library: its module, carried inside the
// launcher, is loaded by the first MD5, SHA-1 or signature, and gives the library's
// results; a module that cannot be loaded makes them fail, never pass.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "checksum/CryptoLibrary.h"
#include "checksum/VqChecksum.h"
#include "platform/FileIo.h"
#include "signature/Freshness.h"
#include "signature/UpdateSignature.h"

namespace {

bool Mapped(const char* name) {
    std::string maps;
    EXPECT_TRUE(ReadFileLimited("/proc/self/maps", 64 << 20, maps));
    return maps.find(name) != std::string::npos;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    EXPECT_TRUE(HexToBytes(hex, bytes));
    return bytes;
}

// RFC 8032, section 7.1, test 2 (one-byte message).
const char* const kSecretKey = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb";
const char* const kPublicKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";
const char* const kSignature = "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                               "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00";

// Runs first, in a child that can open no more files: the module cannot be loaded there,
// and every hash and signature fails rather than passes.
TEST(CryptoLibrary, AModuleThatCannotBeLoadedFailsEveryCheck) {
    ASSERT_FALSE(Mapped("libcrypto++")) << "the cryptographic library is linked into the program";
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A low limit, with every descriptor under it taken.
        rlimit limit{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
        while (::open("/dev/null", O_RDONLY) >= 0) {}
        // The library's own calls: no virtual call, whose sanitizer check would itself
        // need descriptors.
        int failures = 0;
        try {
            CryptoHash md5(CryptoHashKind::Md5);
        } catch (const std::runtime_error&) {
            ++failures;
        }
        failures += FreshMd5Of("abc").empty() ? 1 : 0;
        failures += Ed25519Verify(FromHex(kPublicKey), std::string(1, '\x72'), FromHex(kSignature)) ? 0 : 1;
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(3, WEXITSTATUS(status)) << "checks that passed without the module: " << 3 - WEXITSTATUS(status);
}

TEST(CryptoLibrary, LoadedByTheFirstHashAndGivesTheLibrarysResults) {
    ASSERT_FALSE(Mapped("libcrypto++"));
    std::string out;
    VqChecksum_CRC crc;
    ASSERT_TRUE(crc.HexDigestString("abc", out));
    EXPECT_FALSE(Mapped("libcrypto++")) << "a CRC-32 loaded the cryptographic library";

    VqChecksum_MD5 md5;
    out.clear();
    ASSERT_TRUE(md5.HexDigestString("abc", out));
    EXPECT_EQ("900150983CD24FB0D6963F7D28E17F72", out);
    EXPECT_TRUE(Mapped("libcrypto++"));
    EXPECT_TRUE(Mapped("vqlauncher-crypto"));
    VqChecksum_SHA1 sha1;
    out.clear();
    ASSERT_TRUE(sha1.HexDigestString("abc", out));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", out);

    std::string publicKey, signature;
    ASSERT_TRUE(Ed25519PublicKeyOf(FromHex(kSecretKey), publicKey));
    EXPECT_EQ(FromHex(kPublicKey), publicKey);
    const std::string message(1, '\x72');
    ASSERT_TRUE(Ed25519Sign(FromHex(kSecretKey), message, signature));
    EXPECT_EQ(FromHex(kSignature), signature);
    EXPECT_TRUE(Ed25519Verify(publicKey, message, signature));
    signature[10] ^= 1;
    EXPECT_FALSE(Ed25519Verify(publicKey, message, signature));
    EXPECT_FALSE(Ed25519Verify(publicKey, "s", FromHex(kSignature)));
}

} // namespace
