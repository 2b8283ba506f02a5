#include "checksum/VqChecksum.h"

#include "checksum/CryptoLibrary.h"

#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "platform/ThreadOwned.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

namespace {

// CRC-32 (reflected 0xEDB88320, initial all ones, final inversion) by zlib, which
// gives the same value as the library's CRC-32 several times faster. The raw digest
// is the value's four bytes, least significant first.
struct Crc32Algo {
    static constexpr std::size_t kSize = 4;
    uLong crc = crc32_z(0L, Z_NULL, 0);
    void Update(const unsigned char* data, std::size_t length) { crc = crc32_z(crc, data, length); }
    void Final(unsigned char* out) {
        auto v = static_cast<std::uint32_t>(crc);
        out[0] = static_cast<unsigned char>(v);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v >> 16);
        out[3] = static_cast<unsigned char>(v >> 24);
    }
};

// MD5 and SHA-1 by the cryptographic module; making one throws when the module is
// not there, which the digests below take as a failed digest.
template <CryptoHashKind Kind, std::size_t Size>
struct ModuleAlgo {
    static constexpr std::size_t kSize = Size;
    CryptoHash hash{Kind};
    void Update(const unsigned char* data, std::size_t length) { hash.Update(data, length); }
    void Final(unsigned char* out) { hash.Final(out); }
};

using Md5Algo = ModuleAlgo<CryptoHashKind::Md5, 16>;
using Sha1Algo = ModuleAlgo<CryptoHashKind::Sha1, 20>;

void AppendHex(const unsigned char* bytes, std::size_t length, std::string& out, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
}

// Decodes pairs of hexadecimal digits; stops at the first character that is not one.
std::string DecodeHex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        int hi = HexDigitValue(text[i]);
        int lo = HexDigitValue(text[i + 1]);
        if (hi < 0 || lo < 0) break;
        bytes += static_cast<char>((hi << 4) | lo);
    }
    return bytes;
}

// Files are read in blocks of this size into a buffer that each thread allocates
// once and reuses: a large block keeps the hash fed at disk speed, and reuse avoids
// touching fresh memory for every file of a repair run.
constexpr std::size_t kFileBlock = 1 << 20;

unsigned char* FileBlockBuffer() {
    static ThreadOwned<std::unique_ptr<unsigned char[]>> buffers;
    std::unique_ptr<unsigned char[]>& buffer = buffers.Get();
    if (!buffer) buffer.reset(new unsigned char[kFileBlock]);
    return buffer.get();
}

template <typename Algo>
bool DigestBuffer(const unsigned char* data, std::size_t length, unsigned char* output) {
    if (!data || length == 0 || !output) return false;
    try {
        Algo algo;
        algo.Update(data, length);
        algo.Final(output);
        return true;
    } catch (...) {
        return false;
    }
}

template <typename Algo>
bool HexDigestBuffer(const unsigned char* data, std::size_t length, std::string& output, bool upper) {
    unsigned char digest[Algo::kSize];
    if (!DigestBuffer<Algo>(data, length, digest)) return false;
    AppendHex(digest, Algo::kSize, output, upper);
    return true;
}

// stop (when given) is asked before every block: true abandons the file.
template <typename Algo>
bool HexDigestOfFile(const std::string& path, std::string& output, const std::function<bool()>* stop = nullptr) {
    if (path.empty()) return false;
    std::string native = ToNativePath(path);
    UniqueFd file = OpenFile(native, kOpenRead);
    if (!file) return false;
    const int fd = file.Get();
    AdviseSequentialRead(fd);
    bool ok = true;
    unsigned char digest[Algo::kSize];
    try {
        unsigned char* buffer = FileBlockBuffer();
        Algo algo;
        for (;;) {
            if (stop && (*stop)()) {
                ok = false;
                break;
            }
            ssize_t n = ReadSome(fd, buffer, kFileBlock);
            if (n < 0) {
                ok = false; // a folder, or a read error
                break;
            }
            if (n == 0) break;
            algo.Update(buffer, static_cast<std::size_t>(n));
        }
        if (ok) algo.Final(digest);
    } catch (...) { // as a digest of bytes: the hash's own failure is a failed digest
        ok = false;
    }
    if (ok) AppendHex(digest, Algo::kSize, output, true);
    return ok;
}

// The raw digest of a file goes through its text, so that both forms always agree.
template <typename Algo>
bool DigestOfFile(const std::string& path, unsigned char* output) {
    if (path.empty() || !output) return false;
    std::string text;
    if (!HexDigestOfFile<Algo>(path, text)) return false;
    std::string bytes = DecodeHex(text);
    if (bytes.empty() || bytes.size() > Algo::kSize) return false;
    std::copy(bytes.begin(), bytes.end(), output);
    return true;
}

const unsigned char* Bytes(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

#ifdef VQ_TEST_SEAMS
std::function<void(const std::string&)>& CrcFileObserver() {
    static std::function<void(const std::string&)> observer;
    return observer;
}
#endif

bool CrcFileDigest(const std::string& path, std::string& output, const std::function<bool()>* stop) {
#ifdef VQ_TEST_SEAMS
    if (const auto& observer = CrcFileObserver()) observer(path);
#endif
    return HexDigestOfFile<Crc32Algo>(path, output, stop);
}

} // namespace

#ifdef VQ_TEST_SEAMS
void SetCrcFileObserverForTesting(std::function<void(const std::string& path)> observer) {
    CrcFileObserver() = std::move(observer);
}
#endif

// CRC-32

bool VqChecksum_CRC::Digest(const unsigned char* data, std::size_t length, unsigned char* output) {
    return DigestBuffer<Crc32Algo>(data, length, output);
}

bool VqChecksum_CRC::HexDigest(const unsigned char* data, std::size_t length, std::string& output) {
    return HexDigestBuffer<Crc32Algo>(data, length, output, true);
}

bool VqChecksum_CRC::DigestString(const std::string& text, unsigned char* output) {
    return !text.empty() && DigestBuffer<Crc32Algo>(Bytes(text), text.size(), output);
}

bool VqChecksum_CRC::HexDigestString(const std::string& text, std::string& output) {
    return !text.empty() && HexDigestBuffer<Crc32Algo>(Bytes(text), text.size(), output, true);
}

bool VqChecksum_CRC::DigestFile(const std::string& path, unsigned char* output) {
    return DigestOfFile<Crc32Algo>(path, output);
}

bool VqChecksum_CRC::HexDigestFile(const std::string& path, std::string& output) {
    return CrcFileDigest(path, output, nullptr);
}

bool VqChecksum_CRC::HexDigestFileUnless(const std::string& path, std::string& output,
                                         const std::function<bool()>& stop) {
    return CrcFileDigest(path, output, stop ? &stop : nullptr);
}

// MD5

bool VqChecksum_MD5::Digest(const unsigned char* data, std::size_t length, unsigned char* output) {
    return DigestBuffer<Md5Algo>(data, length, output);
}

bool VqChecksum_MD5::HexDigest(const unsigned char* data, std::size_t length, std::string& output) {
    return HexDigestBuffer<Md5Algo>(data, length, output, true);
}

bool VqChecksum_MD5::DigestString(const std::string& text, unsigned char* output) {
    return !text.empty() && DigestBuffer<Md5Algo>(Bytes(text), text.size(), output);
}

bool VqChecksum_MD5::HexDigestString(const std::string& text, std::string& output) {
    return !text.empty() && HexDigestBuffer<Md5Algo>(Bytes(text), text.size(), output, true);
}

bool VqChecksum_MD5::DigestFile(const std::string& path, unsigned char* output) {
    return DigestOfFile<Md5Algo>(path, output);
}

bool VqChecksum_MD5::HexDigestFile(const std::string& path, std::string& output) {
    return HexDigestOfFile<Md5Algo>(path, output);
}

// SHA-1

bool VqChecksum_SHA1::Digest(const unsigned char* data, std::size_t length, unsigned char* output) {
    return DigestBuffer<Sha1Algo>(data, length, output);
}

bool VqChecksum_SHA1::HexDigest(const unsigned char* data, std::size_t length, std::string& output) {
    return HexDigestBuffer<Sha1Algo>(data, length, output, true);
}

bool VqChecksum_SHA1::DigestString(const std::string& text, unsigned char* output) {
    return !text.empty() && DigestBuffer<Sha1Algo>(Bytes(text), text.size(), output);
}

bool VqChecksum_SHA1::HexDigestString(const std::string& text, std::string& output) {
    // The device identity stores this form: lower case.
    return !text.empty() && HexDigestBuffer<Sha1Algo>(Bytes(text), text.size(), output, false);
}

bool VqChecksum_SHA1::DigestFile(const std::string& path, unsigned char* output) {
    return DigestOfFile<Sha1Algo>(path, output);
}

bool VqChecksum_SHA1::HexDigestFile(const std::string& path, std::string& output) {
    return HexDigestOfFile<Sha1Algo>(path, output);
}

// Created on first use and kept for the life of the process.
VqChecksum& SharedCrc() {
    static VqChecksum* instance = new VqChecksum_CRC;
    return *instance;
}

VqChecksum& SharedMd5() {
    static VqChecksum* instance = new VqChecksum_MD5;
    return *instance;
}

VqChecksum& SharedSha1() {
    static VqChecksum* instance = new VqChecksum_SHA1;
    return *instance;
}
