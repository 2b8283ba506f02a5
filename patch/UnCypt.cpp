#include "patch/UnCypt.h"

#include "checksum/VqChecksum.h"
#include "platform/AtomicFile.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/ServerLimits.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// The seed of the key table. The publishing tool scrambles with the same table
// (it calls BuildCryptKey too), so this value is part of the file format.
constexpr std::uint32_t kCryptKeySeed = 0x4B545651u;

constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kMaxFileSize = kServerFileLimit; // a file of this size or more is refused
constexpr char kSignature[16] = "SEPCIAL_FILE_HD";     // 15 characters and a zero byte
constexpr std::size_t kCrcOffset = 24;
constexpr std::size_t kCrcLength = 8;

void Scramble(const CryptKey& key, unsigned char* data, std::size_t size, std::size_t offset) {
    for (std::size_t i = 0; i < size; ++i) data[i] ^= key[(offset + i) % key.size()];
}

} // namespace

CryptKey BuildCryptKey() {
    // The classic C runtime generator, written out so that a table built here equals
    // one built by any other build of the launcher or the publishing tool.
    CryptKey key{};
    std::uint32_t state = kCryptKeySeed;
    for (auto& byte : key) {
        state = state * 214013u + 2531011u;
        unsigned draw = (state >> 16) & 0x7FFF;
        byte = static_cast<unsigned char>(draw & 0xFF);
    }
    return key;
}

bool UnCyptBytes(const CryptKey& key, std::string& bytes, bool* changed) {
    if (changed != nullptr) *changed = false;
    if (bytes.size() >= kMaxFileSize) return false;
    if (bytes.size() < kHeaderSize) return true; // too short for a header: plain text

    unsigned char header[kHeaderSize];
    std::memcpy(header, bytes.data(), kHeaderSize);
    Scramble(key, header, kHeaderSize, 0);
    if (std::strncmp(reinterpret_cast<const char*>(header), kSignature, sizeof kSignature) != 0)
        return true; // no signature: plain text, left untouched

    bytes.erase(0, kHeaderSize);
    Scramble(key, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), kHeaderSize);
    if (changed != nullptr) *changed = true;

    std::string crc;
    if (bytes.empty())
        crc = "00000000"; // the CRC-32 of nothing
    else if (!SharedCrc().HexDigest(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), crc))
        return false;
    const char* stored = reinterpret_cast<const char*>(header + kCrcOffset);
    if (crc.size() < kCrcLength || std::memcmp(crc.data(), stored, kCrcLength) != 0) {
        // The header text is not necessarily terminated: log at most what the header holds.
        std::string storedText(stored, strnlen(stored, kHeaderSize - kCrcOffset));
        WriteLog("memcmp Error strCrc = %s cryptHead =%s", crc.c_str(), storedText.c_str());
        return false;
    }
    return true;
}

bool UnCyptFile(const CryptKey& key, const std::string& path) {
    std::string bytes;
    if (!ReadFileLimited(path, kMaxFileSize - 1, bytes)) return false;
    bool changed = false;
    const bool ok = UnCyptBytes(key, bytes, &changed);
    // The content replaces the scrambled file even when its check fails, as it
    // always has: a caller that gets false reads nothing from it.
    if (changed && !WriteWholeFile(path, bytes.data(), bytes.size())) return false;
    return ok;
}

bool CryptBytes(const CryptKey& key, const std::string& content, std::string& scrambled) {
    // Larger output would be refused by UnCyptBytes.
    if (content.size() >= kMaxFileSize - kHeaderSize) return false;
    std::string crc;
    if (content.empty())
        crc = "00000000"; // the CRC-32 of nothing
    else if (!SharedCrc().HexDigestString(content, crc))
        return false;

    scrambled.assign(kHeaderSize, '\0');
    std::memcpy(scrambled.data(), kSignature, sizeof kSignature);
    std::memcpy(scrambled.data() + kCrcOffset, crc.data(), kCrcLength);
    scrambled += content;
    Scramble(key, reinterpret_cast<unsigned char*>(scrambled.data()), scrambled.size(), 0);
    return true;
}

bool CryptFile(const CryptKey& key, const std::string& source, const std::string& target) {
    std::string content;
    std::string scrambled;
    if (!ReadFileLimited(source, kMaxFileSize - kHeaderSize - 1, content) || !CryptBytes(key, content, scrambled))
        return false;
    // Replaced whole: a scrambled file made in place over its source never exists
    // half written.
    return WriteFileAtomically(target, scrambled.data(), scrambled.size(), 0644, true);
}
