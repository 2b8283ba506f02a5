// The tests' files, folders and small helpers, on every system.
#include "support/TestServers.h"

#include "platform/Process.h"

#ifdef _WIN32
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/Random.h"
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::filesystem::path Utf8Path(const std::string& path) {
    return fs::path(std::u8string(path.begin(), path.end()));
}

std::string PathUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string MakeTempDir(const std::string& prefix) {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return {};
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
        const fs::path dir = base / name;
        // create_directory is false for a folder that is there already: another test's.
        if (fs::create_directory(dir, ec) && !ec) {
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
            return PathUtf8(dir);
        }
    }
    return {};
}

void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(Utf8Path(path), ec);
}

bool WriteTestFile(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    const fs::path p = Utf8Path(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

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
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError) total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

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

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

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
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_peak;
}

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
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
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
        out += table[n & 63];
        i += 3;
    }
    if (i + 1 == bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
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
        if (v < 0) continue;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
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
    Leave();
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return false;
    m_dir = MakeTempDir(prefix);
    if (m_dir.empty()) return false;
    m_old = cwd.string();
    fs::current_path(m_dir, ec);
    return !ec;
}

bool TempCurrentDir::Leave() {
    bool ok = true;
    if (!m_old.empty()) {
        std::error_code ec;
        fs::current_path(m_old, ec);
        ok = !ec;
    }
    if (!m_dir.empty()) RemoveTree(m_dir);
    m_old.clear();
    m_dir.clear();
    return ok;
}

void SetTestEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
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
    const std::wstring wide = fs::absolute(fs::path(path)).wstring();
    char* name = unixName(wide.c_str());
    if (name == nullptr) return path;
    std::string unix = name;
    HeapFree(GetProcessHeap(), 0, name);
    return unix;
#else
    return path;
#endif
}

#ifdef _WIN32
namespace {
// The host's bridge (host_bridge.py) of this test program: started at the first host
// program, told to end when the test program does (and ending by itself a minute
// after its last request otherwise).
class HostBridge {
public:
    static HostBridge& Get() {
        static HostBridge bridge;
        return bridge;
    }
    ~HostBridge() {
        std::string reply;
        if (m_port > 0) Post("/quit", "", 5000, reply);
        if (!m_folder.empty()) RemoveTree(m_folder);
    }
    // The exit code and output of a host program, -1 when the bridge cannot be had.
    int Run(const std::vector<std::string>& argv, std::string* out, int timeoutMs) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_port <= 0) return -1;
        std::string body;
        for (std::size_t i = 0; i < argv.size(); ++i) {
            if (i > 0) body += '\0';
            body += argv[i];
        }
        std::string reply;
        if (!Post("/run", body, timeoutMs, reply)) return -1;
        const std::size_t eol = reply.find('\n');
        if (eol == std::string::npos) return -1;
        if (out) *out = reply.substr(eol + 1);
        return std::atoi(reply.substr(0, eol).c_str());
    }

private:
    HostBridge() {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
        unsigned char bytes[16];
        if (!SystemRandomBytes(bytes, sizeof bytes)) return;
        for (const unsigned char b : bytes) {
            static const char kHex[] = "0123456789abcdef";
            m_token += kHex[b >> 4];
            m_token += kHex[b & 15];
        }
        m_folder = MakeTempDir("vqbridge-");
        if (m_folder.empty()) return;
        const std::string portFile = m_folder + "\\port";
        // wine starts the host's Python and lets it go: the bridge answers from then on.
        std::wstring command = L"Z:\\usr\\bin\\python3 \"" + WidePath(VQ_TEST_SUPPORT_DIR "/host_bridge.py") +
                               L"\" \"" + WidePath(HostPath(portFile)) + L"\" " + WidePath(m_token);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return;
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        const std::string port = [&] {
            std::string text;
            WaitUntil([&] { return !(text = ReadTestFile(portFile)).empty(); }, 20000);
            return text;
        }();
        m_port = std::atoi(port.c_str());
    }

    static std::wstring WidePath(const std::string& text) {
        if (text.empty()) return {};
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
        std::wstring out(static_cast<std::size_t>(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
        return out;
    }

    bool Post(const char* path, const std::string& body, int timeoutMs, std::string& reply) {
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (s == INVALID_SOCKET) return false;
        const DWORD wait = static_cast<DWORD>(timeoutMs) + 30000;
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait), sizeof wait);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(m_port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const std::string request =
            std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bridge-Token: " + m_token +
            "\r\nX-Timeout-Ms: " + std::to_string(timeoutMs) + "\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        for (std::size_t sent = 0; ok && sent < request.size();) {
            const int n = send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
            ok = n > 0;
            if (ok) sent += static_cast<std::size_t>(n);
        }
        std::string response;
        char buffer[65536];
        for (int n; ok && (n = recv(s, buffer, sizeof buffer, 0)) > 0;)
            response.append(buffer, static_cast<std::size_t>(n));
        closesocket(s);
        const std::size_t headEnd = response.find("\r\n\r\n");
        // "HTTP/1.0 200 OK" or "HTTP/1.1 200 OK".
        if (!ok || headEnd == std::string::npos || response.compare(0, 7, "HTTP/1.") != 0 ||
            response.compare(8, 5, " 200 ") != 0)
            return false;
        reply = response.substr(headEnd + 4);
        return true;
    }

    std::mutex m_mutex;
    std::string m_token, m_folder;
    int m_port = 0;
};
} // namespace
#endif

int RunHostProgram(const std::vector<std::string>& argv, std::string* out, int timeoutMs) {
    if (argv.empty()) return -1;
#ifdef _WIN32
    // wine starts a host program but gives no wait and no exit code for it: the host's
    // bridge runs it instead.
    return HostBridge::Get().Run(argv, out, timeoutMs);
#else
    std::string errors;
    return RunProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), &errors, timeoutMs, out);
#endif
}

HeldFile::HeldFile(const std::string& path) {
#ifdef _WIN32
    const std::wstring wide = fs::path(path).wstring();
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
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
    m_handle = nullptr;
}
