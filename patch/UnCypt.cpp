#include "patch/UnCypt.h"

#include "checksum/VqChecksum.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/ServerLimits.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The seed of the key table. The publishing tool scrambles with the same table
// (it calls BuildCryptKey too), so this value is part of the file format.
constexpr std::uint32_t kCryptKeySeed = 0x4B545651u;

constexpr std::size_t kHeaderSize = 100;
constexpr std::size_t kMaxFileSize = kServerFileLimit; // a file of this size or more is refused
constexpr char kSignature[16] = "SEPCIAL_FILE_HD";  // 15 characters and a zero byte
constexpr std::size_t kCrcOffset = 24;
constexpr std::size_t kCrcLength = 8;

// Reads at most limit bytes of the file into a buffer sized to the file (not to the
// limit). False when the file cannot be opened or read.
bool ReadUpTo(const std::string& path, std::size_t limit, std::unique_ptr<unsigned char[]>& data,
              std::size_t& size)
{
    int fd = ::open(ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::size_t capacity = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096;
    if (capacity > limit)
        capacity = limit;
    data.reset(new unsigned char[capacity]);
    size = 0;
    for (;;) {
        if (size == capacity) {
            if (capacity == limit)
                break;
            // The file grew since it was measured.
            std::size_t grown = capacity * 2 > limit ? limit : capacity * 2;
            std::unique_ptr<unsigned char[]> bigger(new unsigned char[grown]);
            std::memcpy(bigger.get(), data.get(), size);
            data = std::move(bigger);
            capacity = grown;
        }
        ssize_t n = ::read(fd, data.get() + size, capacity - size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

void Scramble(const CryptKey& key, unsigned char* data, std::size_t size, std::size_t offset)
{
    for (std::size_t i = 0; i < size; ++i)
        data[i] ^= key[(offset + i) % key.size()];
}

} // namespace

CryptKey BuildCryptKey()
{
    // The classic C runtime generator, written out so that a table built here equals
    // one built by any other build of the launcher or the publishing tool.
    CryptKey key {};
    std::uint32_t state = kCryptKeySeed;
    for (auto& byte : key) {
        state = state * 214013u + 2531011u;
        unsigned draw = (state >> 16) & 0x7FFF;
        byte = static_cast<unsigned char>(draw & 0xFF);
    }
    return key;
}

bool UnCyptFile(const CryptKey& key, const std::string& path)
{
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;
    if (!ReadUpTo(path, kMaxFileSize, data, size))
        return false;
    if (size >= kMaxFileSize)
        return false;
    if (size < kHeaderSize)
        return true; // too short for a header: plain text

    unsigned char header[kHeaderSize];
    std::memcpy(header, data.get(), kHeaderSize);
    Scramble(key, header, kHeaderSize, 0);
    if (std::strncmp(reinterpret_cast<const char*>(header), kSignature, sizeof kSignature) != 0)
        return true; // no signature: plain text, left untouched

    unsigned char* content = data.get() + kHeaderSize;
    std::size_t contentSize = size - kHeaderSize;
    Scramble(key, content, contentSize, kHeaderSize);
    if (!WriteWholeFile(path, content, contentSize))
        return false;

    std::string crc;
    if (!SharedCrc().HexDigestFile(path, crc))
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

bool CryptFile(const CryptKey& key, const std::string& source, const std::string& target)
{
    std::unique_ptr<unsigned char[]> content;
    std::size_t contentSize = 0;
    // Larger output would be refused by UnCyptFile.
    if (!ReadUpTo(source, kMaxFileSize - kHeaderSize, content, contentSize))
        return false;
    if (contentSize >= kMaxFileSize - kHeaderSize)
        return false;

    std::string crc;
    if (contentSize == 0)
        crc = "00000000"; // the CRC-32 of nothing
    else if (!SharedCrc().HexDigest(content.get(), contentSize, crc))
        return false;

    std::unique_ptr<unsigned char[]> out(new unsigned char[kHeaderSize + contentSize]);
    std::memset(out.get(), 0, kHeaderSize);
    std::memcpy(out.get(), kSignature, sizeof kSignature);
    std::memcpy(out.get() + kCrcOffset, crc.data(), kCrcLength);
    if (contentSize > 0)
        std::memcpy(out.get() + kHeaderSize, content.get(), contentSize);
    Scramble(key, out.get(), kHeaderSize + contentSize, 0);

    // Replaced whole: a scrambled file made in place over its source never exists
    // half written.
    return WriteFileAtomically(target, out.get(), kHeaderSize + contentSize, 0644, true);
}

std::string MakeDecryptedCopy(const std::string& path)
{
    std::size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty())
        return std::string();
    std::string copy = GetTempFolder() + name + ".UnCypt";
    std::string native = ToNativePath(copy);

    // The temporary folder may be shared with other users: remove what is there and
    // create the copy afresh, never following a link someone else put in its place.
    ::unlink(native.c_str());
    int in = ::open(ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return std::string();
    int out = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        return std::string();
    }
    bool ok = true;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (n == 0)
            break;
        const char* p = buffer;
        std::size_t left = static_cast<std::size_t>(n);
        while (ok && left > 0) {
            ssize_t w = ::write(out, p, left);
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                break;
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
        if (!ok)
            break;
    }
    ok = (::close(out) == 0) && ok;
    ::close(in);

    if (ok && UnCyptFile(BuildCryptKey(), copy))
        return copy;
    ::unlink(native.c_str());
    return std::string();
}
