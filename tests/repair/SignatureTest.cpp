// Ed25519 of the signature module against the test vectors of RFC 8032 (7.1).
#include <gtest/gtest.h>

#include "RepairTestSupport.h"
#include "signature/UpdateSignature.h"
#include "support/TestServers.h"

namespace {
// The members are hex text that Bytes decodes: 64 digits for each 32-byte key and 128 for the
// 64-byte signature. The message may have any length, including none.
struct Vector {
    const char* secret;
    const char* publicKey;
    const char* messageHex;
    const char* signature;
};
// The messages are 0, 1 and 2 bytes long, so signing nothing is covered too.
// FilesKeysAndTheTestKey takes the second entry by its index, so a new entry belongs at the end.
const Vector kVectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246"
     "55141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb"
     "00d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc"
     "027beceea1ec40a"},
};

// EXPECT is used because gtest's ASSERT macros cannot stand in a function that returns a value.
// Bad hex therefore fails the test, but the caller goes on with whatever was decoded.
std::string Bytes(const char* hex) {
    std::string bytes;
    EXPECT_TRUE(HexToBytes(hex, bytes)) << hex;
    return bytes;
}
} // namespace

TEST(UpdateSignature, Rfc8032Vectors) {
    for (const auto& v : kVectors) {
        std::string secret = Bytes(v.secret), pub = Bytes(v.publicKey), message = Bytes(v.messageHex);
        std::string derived, signature;
        // ASSERT stops the test here because the checks below would mean nothing without the
        // derived key or the signature.
        ASSERT_TRUE(Ed25519PublicKeyOf(secret, derived));
        EXPECT_EQ(derived, pub);
        ASSERT_TRUE(Ed25519Sign(secret, message, signature));
        EXPECT_EQ(signature, Bytes(v.signature));
        EXPECT_TRUE(Ed25519Verify(pub, message, signature));

        // A single changed bit in the first byte must be enough to make the signature invalid.
        std::string flipped = signature;
        flipped[0] ^= 0x01;
        EXPECT_FALSE(Ed25519Verify(pub, message, flipped));
        EXPECT_FALSE(Ed25519Verify(pub, message + "x", signature));
        // The lengths must match exactly: 63 and 65 signature bytes are refused, and so is a
        // 31-byte key.
        EXPECT_FALSE(Ed25519Verify(pub, message, signature.substr(0, 63)));
        EXPECT_FALSE(Ed25519Verify(pub, message, signature + "x"));
        EXPECT_FALSE(Ed25519Verify(pub.substr(1), message, signature));
    }
}

TEST(UpdateSignature, FilesKeysAndTheTestKey) {
    std::string dir = MakeTempDir("vqsig-");
    const Vector& v = kVectors[1];
    ASSERT_TRUE(WriteTestFile(dir + "/f", Bytes(v.messageHex)));
    ASSERT_TRUE(WriteTestFile(dir + "/f.sig", Bytes(v.signature)));
    // The blanks before the digits and the newline after them must not count as part of the key.
    ASSERT_TRUE(WriteTestFile(dir + "/key", std::string("  ") + v.publicKey + "\n"));
    std::string key;
    ASSERT_TRUE(ReadKeyFile(dir + "/key", key));
    EXPECT_EQ(key, Bytes(v.publicKey));
    EXPECT_TRUE(Ed25519VerifyFile(key, dir + "/f", dir + "/f.sig"));
    EXPECT_FALSE(Ed25519VerifyFile(key, dir + "/f", dir + "/missing.sig"));
    EXPECT_FALSE(Ed25519VerifyFile(key, dir + "/missing", dir + "/f.sig"));

    // The cases are an empty file, an odd number of digits, characters that are not hex, and valid
    // hex that gives only 2 bytes instead of 32.
    for (const char* bad : {"", "abc", "zz", "0011"}) {
        ASSERT_TRUE(WriteTestFile(dir + "/bad", bad));
        // The marker shows that a refused file leaves the caller's string alone.
        std::string untouched = "same";
        EXPECT_FALSE(ReadKeyFile(dir + "/bad", untouched)) << bad;
        EXPECT_EQ(untouched, "same");
    }

    // The test setter takes 64 hex digits or nothing, and refuses anything else.
    const std::string builtIn = GetUpdatePublicKey();
    EXPECT_FALSE(SetUpdatePublicKeyForTesting("abcd"));
    EXPECT_EQ(GetUpdatePublicKey(), builtIn);
    ASSERT_TRUE(SetUpdatePublicKeyForTesting(v.publicKey));
    EXPECT_EQ(GetUpdatePublicKey(), Bytes(v.publicKey));
    ASSERT_TRUE(SetUpdatePublicKeyForTesting(""));
    EXPECT_EQ(GetUpdatePublicKey(), "");
    RemoveTree(dir);
}
