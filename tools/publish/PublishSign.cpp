#include "tools/publish/PublishSign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/AtomicFile.h"
#include "signature/UpdateSignature.h"

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, std::string& error) {
    if (!WriteFileAtomically(path, bytes.data(), bytes.size(), mode, true)) {
        error = "cannot write " + path + ": " + std::strerror(errno);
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
