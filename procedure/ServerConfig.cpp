/*
 * Supplies the built-in base URLs, the launcher's configured values and the text of version files.
 * The base URL readers go through ReadConfigString with a section, a key and a fallback, so the
 * rule for missing values lives in one place. Version text takes a separate path: ReadVersionFile
 * fetches a bounded number of raw bytes and ReadVersionText decides whether they are acceptable
 * and turns them into UTF-8. Nothing is cached, so each call reads its source again.
 */
#include "procedure/ServerConfig.h"

#include <cstdio>
#include <cstring>

#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Profile.h"
#include "util/StringUtil.h"

#if !defined(VQ_DEFAULT_UPDATE_ROOT) || !defined(VQ_DEFAULT_BACKUP_ROOT)
#error "the built-in update servers come from the build (procedure/CMakeLists.txt)"
#endif

namespace {
constexpr std::size_t kValueCapacity = 260;
constexpr std::size_t kVersionBufferSize = 64;
} // namespace

std::string DefaultUpdateBaseUrl() {
    return std::string(VQ_DEFAULT_UPDATE_ROOT) + "/REZUZI";
}

std::string DefaultBackupBaseUrl() {
    char text[kValueCapacity];
    std::snprintf(text, sizeof text, "%s/%s", VQ_DEFAULT_BACKUP_ROOT, "REZUZI");
    return text;
}

std::string ReadConfigString(const char* section, const char* key, const std::string& defaultValue,
                             const std::string& configPath) {
    char value[kValueCapacity] = {};
    std::size_t n = ReadProfileString(section, key, "", value, sizeof value, configPath.c_str());
    // The lookup above uses "" as its own default, so a missing key and an empty value both arrive
    // here as zero bytes and take the same fallback.
    if (n == 0) return defaultValue;
    return std::string(value, n);
}

int ReadConfigInt(const char* section, const char* key, int defaultValue, const std::string& configPath) {
    return ReadProfileInt(section, key, defaultValue, configPath.c_str());
}

std::string ReadUpdateBaseUrl(const std::string& configPath) {
    return ReadConfigString("update", "updateUrl", DefaultUpdateBaseUrl(), configPath);
}

std::string ReadRepairBaseUrl(const std::string& configPath) {
    return ReadConfigString("repaire", "repaireUrl", DefaultUpdateBaseUrl(), configPath);
}

std::string ReadInstallBaseUrl(const std::string& configPath) {
    return ReadConfigString("install", "installUrl", DefaultUpdateBaseUrl(), configPath);
}

std::string ReadGameBaseUrl(const std::string& configPath) {
    return ReadConfigString("game", "gameUrl", "", configPath);
}

bool ReadVersionFile(const std::string& path, std::string& version) {
    UniqueFile file(std::fopen(ToNativePath(path).c_str(), "rb"));
    if (!file) return false;
    char buffer[kVersionBufferSize] = {};
    // A full buffer is how an oversized file shows itself: 63 bytes read are accepted by
    // ReadVersionText, while 64 mean the file has at least that many and are refused.
    std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    file.reset();
    return ReadVersionText(std::string(buffer, n), version);
}

bool ReadVersionText(const std::string& bytes, std::string& version) {
    // A version text is short; a file that fills the buffer is not a version file.
    if (bytes.size() >= kVersionBufferSize) return false;
    // A version text ends where a C string reader would stop; one written on Chinese
    // Windows is code page 936.
    version = ServerTextToUtf8(std::string(bytes.data(), strnlen(bytes.data(), bytes.size())));
    // For example " 1.0.2\r\n" ends as "1.0.2". Text holding nothing but blanks still returns true
    // with an empty version, so a caller has to handle that case itself.
    RemoveWhitespace(version);
    return true;
}
