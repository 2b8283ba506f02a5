#pragma once
// CRC-32, MD5 and SHA-1 of buffers, strings and files. Every call is independent;
// one shared instance per algorithm serves all threads. On false the output is untouched.
#include <cstddef>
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

class VqChecksum_CRC;
class VqChecksum_MD5;
class VqChecksum_SHA1;

// The process-wide shared instances, created on first use and never freed.
VqChecksum& SharedCrc();
VqChecksum& SharedMd5();
VqChecksum& SharedSha1();
