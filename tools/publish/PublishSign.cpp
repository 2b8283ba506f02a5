/*
 * Signs files for the server tree with an Ed25519 key and keeps each one's detached signature and,
 * for files that change in place, its freshness statement in step with its bytes.
 * FreshEntryPointOf decides from the path whether a statement is due. If so, PlanFreshStatement
 * settles the serial before anything is written, so a refusal leaves the old file, signature and
 * statement as they were. After that the order is file, signature, statement, and the first
 * failure stops the rest.
 */
#include "tools/publish/PublishSign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/AtomicFile.h"
#include "signature/Freshness.h"
#include "signature/UpdateSignature.h"

bool WriteFileAtomically(const std::string& path, const std::string& bytes, unsigned mode, std::string& error) {
    // The pointer and size select the other overload, so this is not a recursion.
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
    // The mask 077 keeps the group and other bits: mode 0640 leaves 040 and warns, 0600 leaves 0
    // and stays silent. The key is used in both cases.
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

namespace {
const char* const kFreshEntryPoints[] = {"LauncherVersion/version", "GameVersion/version", "InstallVersion/version",
                                         "AutoPatch/AutoPatch.ini"};
} // namespace

const char* const* FreshEntryPoints(int& count) {
    count = static_cast<int>(sizeof kFreshEntryPoints / sizeof kFreshEntryPoints[0]);
    return kFreshEntryPoints;
}

std::string FreshEntryPointOf(const std::string& path) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    // The name must match whole folder names: "srv/GameVersion/version" ends with an entry point
    // after a slash and matches, while "srv/MyGameVersion/version" has a "y" before it and does
    // not.
    for (const char* name : kFreshEntryPoints) {
        const std::string n = name;
        if (p == n || (p.size() > n.size() && p.compare(p.size() - n.size(), n.size(), n) == 0 &&
                       p[p.size() - n.size() - 1] == '/'))
            return n;
    }
    return {};
}

bool PublishFileBytes(const std::string& privateKey, const std::string& path, const std::string& bytes, int days,
                      const SerialChoice& choice, std::string& error) {
    const std::string name = FreshEntryPointOf(path);
    FreshStatement statement;
    // Without a key or an entry point name the statement stays empty; the same two conditions
    // below keep it from being written.
    if (!privateKey.empty() && !name.empty() &&
        !PlanFreshStatement(path, name, FreshMd5Of(bytes), days, choice, statement, error))
        return false;
    if (!WriteFileAtomically(path, bytes, 0644, error)) return false;
    if (privateKey.empty()) return true;
    std::string signature;
    if (!Ed25519Sign(privateKey, bytes, signature)) {
        error = "signing " + path + " failed";
        return false;
    }
    return WriteFileAtomically(path + ".sig", signature, 0644, error) &&
           (name.empty() || WriteSignedStatement(privateKey, path + kFreshSuffix, statement, error));
}

bool SignPublishedFile(const std::string& privateKey, const std::string& path, int days, const SerialChoice& choice,
                       std::string& error) {
    const std::string name = FreshEntryPointOf(path);
    std::string bytes;
    if (name.empty()) return SignFileWithKey(privateKey, path, error);
    if (!ReadFileBytes(path, bytes)) {
        error = "cannot read " + path;
        return false;
    }
    FreshStatement statement;
    return PlanFreshStatement(path, name, FreshMd5Of(bytes), days, choice, statement, error) &&
           SignFileWithKey(privateKey, path, error) &&
           WriteSignedStatement(privateKey, path + kFreshSuffix, statement, error);
}

bool ParseExpiresIn(bool given, const std::string& text, int& days, std::string& error) {
    days = kDefaultFreshDays;
    if (!given) return true;
    // Zero marks text that is not a number, so one range test refuses both bad text and bad
    // values.
    days = 0;
    // Five digits at most keep std::stoi from overflowing: "99999" is converted and then refused
    // as above the limit, "123456" is not converted at all.
    bool digits = !text.empty() && text.size() <= 5;
    for (char c : text) digits = digits && c >= '0' && c <= '9';
    if (digits) days = std::stoi(text);
    if (days < 1 || days > kMaxFreshDays) {
        error = "--expires-in needs a number of days from 1 to " + std::to_string(kMaxFreshDays);
        return false;
    }
    return true;
}
