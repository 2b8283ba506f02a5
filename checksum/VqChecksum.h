#pragma once
// CRC-32, MD5 and SHA-1 of buffers, strings and files. Every call is independent;
// one shared instance per algorithm serves all threads. On false the output is untouched.
#include <cstddef>
#include <functional>
#include <string>

class VqChecksum {
public:
    virtual ~VqChecksum() = default;
    virtual int GetType() = 0;
    virtual bool Digest(const unsigned char* data, std::size_t length, unsigned char* output) = 0;
    virtual bool HexDigest(const unsigned char* data, std::size_t length, std::string& output) = 0;
    virtual bool DigestString(const std::string& text, unsigned char* output) = 0;
    virtual bool HexDigestString(const std::string& text, std::string& output) = 0;
    virtual bool DigestFile(const std::string& path, unsigned char* output) = 0;
    virtual bool HexDigestFile(const std::string& path, std::string& output) = 0;
};

// GetType: 1 for CRC-32, 3 for MD5 and SHA-1.
// Digest: false for null data, zero length or null output; else the raw digest
//   (CRC-32: 4 bytes, least significant first; MD5: 16; SHA-1: 20) into output.
// HexDigest: false for null data or zero length; else appends the upper-case text.
// DigestString / HexDigestString: the same over the string's bytes; false when empty.
//   The SHA-1 text of a string is lower case; every other text is upper case.
// DigestFile / HexDigestFile: false for an empty path or a file that does not exist
//   or cannot be read; the file is read in blocks, never whole.
class VqChecksum_CRC : public VqChecksum {
public:
    int GetType() override { return 1; }
    bool Digest(const unsigned char* data, std::size_t length, unsigned char* output) override;
    bool HexDigest(const unsigned char* data, std::size_t length, std::string& output) override;
    bool DigestString(const std::string& text, unsigned char* output) override;
    bool HexDigestString(const std::string& text, std::string& output) override;
    bool DigestFile(const std::string& path, unsigned char* output) override;
    bool HexDigestFile(const std::string& path, std::string& output) override;
    // HexDigestFile that gives up (false, output untouched) as soon as stop returns
    // true; stop is asked before every block, so a large file is left promptly.
    bool HexDigestFileUnless(const std::string& path, std::string& output, const std::function<bool()>& stop);
};

class VqChecksum_MD5 : public VqChecksum {
public:
    int GetType() override { return 3; }
    bool Digest(const unsigned char* data, std::size_t length, unsigned char* output) override;
    bool HexDigest(const unsigned char* data, std::size_t length, std::string& output) override;
    bool DigestString(const std::string& text, unsigned char* output) override;
    bool HexDigestString(const std::string& text, std::string& output) override;
    bool DigestFile(const std::string& path, unsigned char* output) override;
    bool HexDigestFile(const std::string& path, std::string& output) override;
};

class VqChecksum_SHA1 : public VqChecksum {
public:
    int GetType() override { return 3; }
    bool Digest(const unsigned char* data, std::size_t length, unsigned char* output) override;
    bool HexDigest(const unsigned char* data, std::size_t length, std::string& output) override;
    bool DigestString(const std::string& text, unsigned char* output) override;
    bool HexDigestString(const std::string& text, std::string& output) override;
    bool DigestFile(const std::string& path, unsigned char* output) override;
    bool HexDigestFile(const std::string& path, std::string& output) override;
};

#ifdef VQ_TEST_SEAMS
// Test builds only: observer is called with the path of every CRC-32 file digest as
// it begins, on the thread that makes it (empty: none). Set it while no digest runs.
void SetCrcFileObserverForTesting(std::function<void(const std::string& path)> observer);
#endif

// The process-wide shared instances, created on first use and never freed.
VqChecksum& SharedCrc();
VqChecksum& SharedMd5();
VqChecksum& SharedSha1();
