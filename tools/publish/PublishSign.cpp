#include "tools/publish/PublishSign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "signature/UpdateSignature.h"

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode,
                         std::string& error) {
    std::string temp = path + ".tmp-vqpublish";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot write " + path + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::fchmod(fd, mode);
    if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

bool LoadSigningKey(const std::string& keyFile, std::string& privateKey, std::string& error) {
    if (!ReadKeyFile(keyFile, privateKey)) {
        error = "cannot read a private key (64 hexadecimal digits) from " + keyFile;
        return false;
    }
    struct stat st {};
    if (::stat(keyFile.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
        std::fprintf(stderr, "vqpublish: warning: private key %s is readable by others\n", keyFile.c_str());
    return true;
}

bool SignFileWithKey(const std::string& privateKey, const std::string& path, std::string& error) {
    std::string bytes, signature;
    if (!ReadFileBytes(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    if (!Ed25519Sign(privateKey, bytes, signature)) {
        error = "signing " + path + " failed";
        return false;
    }
    return WriteFileAtomically(path + ".sig", signature, 0644, error);
}

bool SignFileWithKeyFile(const std::string& keyFile, const std::string& path, std::string& error) {
    std::string privateKey;
    return LoadSigningKey(keyFile, privateKey, error) && SignFileWithKey(privateKey, path, error);
}
