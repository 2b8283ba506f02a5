// Host programs under wine, through the host's bridge (host_bridge.py): wine starts a
// host program but gives no way to wait for it, learn its exit code or end it.
#include "support/HostProcess.h"

#include "platform/Random.h"
#include "support/TestServers.h"

#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifndef VQ_TEST_SUPPORT_DIR
#define VQ_TEST_SUPPORT_DIR "tests/support"
#endif

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::string JoinWithNul(const std::vector<std::string>& parts) {
    std::string body;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) body += '\0';
        body += parts[i];
    }
    return body;
}

// The bridge of this test program: started at the first host program, told to end
// when the test program does. It ends by itself a while after its last request (a
// minute, or VQ_HOST_BRIDGE_IDLE_SECONDS), so while the test program lives a thread of
// it says so four times as often; the bridge ends every program it started when it
// ends.
class HostBridge {
public:
    static HostBridge& Get() {
        static HostBridge bridge;
        return bridge;
    }
    ~HostBridge() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
        }
        m_wake.notify_all();
        if (m_heartbeat.joinable()) m_heartbeat.join();
        std::string reply;
        if (m_port > 0) Post("/quit", "", 15000, reply);
        if (!m_folder.empty()) RemoveTree(m_folder);
    }

    // The number on the first line of the bridge's answer to path, and the rest of it
    // in *rest; -1 when the bridge cannot be had.
    int Ask(const char* path, const std::string& body, int timeoutMs, std::string* rest = nullptr) {
        std::string reply;
        if (m_port <= 0 || !Post(path, body, timeoutMs, reply)) return -1;
        const std::size_t eol = reply.find('\n');
        if (eol == std::string::npos) return -1;
        if (rest) *rest = reply.substr(eol + 1);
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
        const char* idle = std::getenv("VQ_HOST_BRIDGE_IDLE_SECONDS");
        const int idleSeconds = idle != nullptr && std::atoi(idle) > 0 ? std::atoi(idle) : 60;
        m_heartbeatMs = idleSeconds * 1000 / 4;
        std::wstring command = L"Z:\\usr\\bin\\python3 \"" + Wide(VQ_TEST_SUPPORT_DIR "/host_bridge.py") + L"\" \"" +
                               Wide(HostPath(portFile)) + L"\" " + Wide(m_token) + L" " + std::to_wstring(idleSeconds);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
            return;
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        std::string port;
        WaitUntil([&] { return !(port = ReadTestFile(portFile)).empty(); }, 20000);
        m_port = std::atoi(port.c_str());
        if (m_port > 0) m_heartbeat = std::thread([this] { Heartbeat(); });
    }

    void Heartbeat() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(m_heartbeatMs), [this] { return m_quit; })) {
            lock.unlock();
            std::string reply;
            Post("/ping", "", 5000, reply);
            lock.lock();
        }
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

    std::string m_token, m_folder;
    int m_port = 0;
    int m_heartbeatMs = 15000;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::thread m_heartbeat;
};

} // namespace

int StartHostChild(const std::vector<std::string>& argv, const std::string& outputPath) {
    if (argv.empty()) return -1;
    std::vector<std::string> parts{outputPath};
    parts.insert(parts.end(), argv.begin(), argv.end());
    const int id = HostBridge::Get().Ask("/spawn", JoinWithNul(parts), 10000);
    return id > 0 ? id : -1;
}

bool HostChildEnded(int id) {
    return HostBridge::Get().Ask("/ended", std::to_string(id), 10000) != 0;
}

void StopHostChild(int id) {
    if (id > 0) HostBridge::Get().Ask("/stop", std::to_string(id), 15000);
}

int RunHostProgram(const std::vector<std::string>& argv, std::string* out, int timeoutMs) {
    if (argv.empty()) return -1;
    return HostBridge::Get().Ask("/run", JoinWithNul(argv), timeoutMs, out);
}
