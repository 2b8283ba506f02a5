// The tests' files, folders and small helpers, on every system.
#include "support/TestServers.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The bytes are taken as UTF-8 on every system. A path built straight from a std::string would be
// read in the active code page on Windows, and a name with other letters would then point at
// another file.
std::filesystem::path Utf8Path(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

// The inverse of Utf8Path. The u8string holds char8_t units, which do not convert to std::string
// by themselves, so they are copied one by one.
std::string PathUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// An empty result means failure: no temporary folder, or no new one made in 100 attempts. The
// caller owns the folder and removes it with RemoveTree.
std::string MakeTempDir(const std::string& prefix) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return {};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        // sizeof counts the terminating zero of the array, so the - 1 leaves the 36 letters and
        // digits, index 0 to 35.
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        const fs::path dir = base / Utf8Path(name);
        // create_directory is false for a folder that is there already: another test's.
        if (fs::create_directory(dir, ec) && !ec) {
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
            return PathUtf8(dir);
        }
    }
    return {};
}

void RemoveTree(const std::string& path) {
    // Empty is what MakeTempDir returns on failure and what the owners hold after cleaning up:
    // there is no folder to remove.
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(Utf8Path(path), ec);
}

bool WriteTestFile(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    const fs::path p = Utf8Path(path);
    // An error here needs no check of its own: without the parent folder the stream below does not
    // open.
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A missing file and an empty one both give an empty string, which lets callers poll a file that
// is not there yet.
std::string ReadTestFile(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::int64_t FolderBytes(const std::string& folder) {
    std::int64_t total = 0;
    std::error_code ec;
    // Files come and go while a download runs: whatever cannot be read is skipped.
    for (fs::recursive_directory_iterator it(Utf8Path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        // An error code of its own for each entry: the walk ends as soon as ec is set, and one
        // file that vanished must not end it.
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError) total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

// The order is whatever the directory iterator gives, so sort before comparing with a list. The
// paths are relative to the folder and use the system's own separator, a backslash on Windows.
std::vector<std::string> FilesBelow(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(Utf8Path(folder), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            files.push_back(PathUtf8(fs::relative(it->path(), Utf8Path(folder), typeError)));
    }
    return files;
}

// The condition runs on the calling thread and is asked before the clock, so one that already
// holds succeeds even with a timeout of 0.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The thread samples the folder about every 5 ms and keeps the largest sum, so a shorter peak can
// go unnoticed. It works through this object, which has to stay in place until Stop has joined it.
FolderPeak::FolderPeak(std::string folder) : m_folder(std::move(folder)) {
    m_thread = std::thread([this] {
        while (!m_stop) {
            const std::int64_t now = FolderBytes(m_folder);
            if (now > m_peak) m_peak = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

FolderPeak::~FolderPeak() {
    Stop();
}

std::int64_t FolderPeak::Stop() {
    // The flag ends the loop and the join waits for the last sample, so the peak is final when it
    // is read. A second call finds nothing to join and returns the same value.
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_peak;
}

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    // With a signed char, bytes from 0x80 up would be negative, pass the test c < 0x20 and be
    // escaped. Unsigned, they go through unchanged and UTF-8 text stays as it is.
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += "\"";
    return out;
}

std::string Base64Encode(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    while (i + 2 < bytes.size()) {
        // Three bytes make 24 bits, cut into four groups of 6. "Man" is 0x4D616E, which gives 19,
        // 22, 5, 46 and so "TWFu".
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
        out += table[n & 63];
        i += 3;
    }
    if (i + 1 == bytes.size()) {
        // One byte left: "M" gives the groups 19 and 16, so "TQ==".
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        // Two bytes left: "Ma" gives 19, 22, 4, so "TWE=".
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string Base64Decode(const std::string& text) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v = val(c);
        // Padding, line breaks and other characters outside the alphabet are skipped, so decoding
        // has no failure result.
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        // A byte is taken as soon as 8 bits are there. For "TQ==" the accumulator is 19 * 64 + 16
        // = 1232 with 12 bits; shifted right by 4 it gives 77, "M", and the 4 bits left over are
        // dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

TempCurrentDir::~TempCurrentDir() {
    Leave();
}

bool TempCurrentDir::Enter(const std::string& prefix) {
    // Leaving first keeps a second Enter from overwriting m_old and losing the folder the test
    // began in.
    Leave();
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return false;
    m_dir = MakeTempDir(prefix);
    if (m_dir.empty()) return false;
    // Set before the change of folder: if that fails, Leave still has both paths and cleans up.
    m_old = PathUtf8(cwd);
    fs::current_path(Utf8Path(m_dir), ec);
    return !ec;
}

bool TempCurrentDir::Leave() {
    bool ok = true;
    // Go back before removing: Windows does not remove a folder that is a process's current one.
    if (!m_old.empty()) {
        std::error_code ec;
        fs::current_path(Utf8Path(m_old), ec);
        ok = !ec;
    }
    if (!m_dir.empty()) RemoveTree(m_dir);
    m_old.clear();
    m_dir.clear();
    return ok;
}

void SetTestEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
    // On Windows an empty value removes the variable, while setenv keeps it with an empty value.
    // UnsetTestEnv makes use of this.
    _putenv_s(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetTestEnv(const std::string& name) {
#ifdef _WIN32
    _putenv_s(name.c_str(), "");
#else
    unsetenv(name.c_str());
#endif
}

std::string HostPath(const std::string& path) {
#ifdef _WIN32
    // wine's own export, found at run time: a Windows that is not wine has none.
    using UnixName = char* (*)(const wchar_t*);
    static const auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (unixName == nullptr) return path;
    // wine is asked about a full path, so a relative one is first resolved against the current
    // folder.
    const std::wstring wide = fs::absolute(Utf8Path(path)).wstring();
    char* name = unixName(wide.c_str());
    if (name == nullptr) return path;
    std::string unix = name;
    // wine allocates the name on the process heap and leaves it to the caller, so it is copied
    // first and then freed here.
    HeapFree(GetProcessHeap(), 0, name);
    return unix;
#else
    return path;
#endif
}

HeldFile::HeldFile(const std::string& path) {
#ifdef _WIN32
    const std::wstring wide = Utf8Path(path).wstring();
    // Sharing is for reading only: until Release, others can read the file but not write, rename
    // or delete it.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // The failure value is not null, and Release takes any non-null handle as open, so it must not
    // be stored.
    if (h != INVALID_HANDLE_VALUE) m_handle = h;
#else
    // Nothing to keep others from on Linux: an open stream stands for the holder.
    m_handle = std::fopen(path.c_str(), "rb");
#endif
}

HeldFile::~HeldFile() {
    Release();
}

void HeldFile::Release() {
    if (m_handle == nullptr) return;
#ifdef _WIN32
    CloseHandle(m_handle);
#else
    std::fclose(static_cast<std::FILE*>(m_handle));
#endif
    // Cleared so that the destructor does not close it again after an explicit Release.
    m_handle = nullptr;
}
