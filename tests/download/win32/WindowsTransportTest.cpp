// What the Windows build has of its own: the trace channel's mailslot, HTTPS that
// neither engine accepts from a server it cannot trust, and the system's proxy.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "download/CAutoDownload_Curl.h"
#include "download/CAutoDownload_Ferret.h"
#include "download/CurlGlobal.h"
#include "download/DebugTrace.h"
#include "download/EngineTestSupport.h"
#include "download/Ferret.h"

namespace {

// A viewer's mailslot at the trace channel's name; the next record read from it.
class Mailslot {
public:
    Mailslot() { m_slot = CreateMailslotA(FERRET::TraceSocketPath().c_str(), 0, 2000, nullptr); }
    ~Mailslot() { Close(); }
    bool Open() const { return m_slot != INVALID_HANDLE_VALUE; }
    void Close() {
        if (Open()) CloseHandle(m_slot);
        m_slot = INVALID_HANDLE_VALUE;
    }
    std::string Read() {
        char buffer[4096];
        DWORD got = 0;
        if (!ReadFile(m_slot, buffer, sizeof buffer, &got, nullptr)) return "(nothing)";
        return std::string(buffer, got);
    }

private:
    HANDLE m_slot = INVALID_HANDLE_VALUE;
};

// A record reaches the viewer's mailslot byte for byte; without a viewer nothing
// happens, and a viewer that comes later is found.
TEST(WindowsTraceTest, RecordsReachTheViewersMailslot) {
    const std::string name = FERRET::TraceSocketPath();
    EXPECT_EQ(name.rfind("\\\\.\\mailslot\\quorventide\\vqtrace.", 0), 0u) << name;
    FERRET::DebugTrace(0, 0, "nobody listens %d", 1);
    {
        Mailslot viewer;
        ASSERT_TRUE(viewer.Open());
        FERRET::DebugTrace(3, 1, "OnFerretWorkOver[%d] [%d,%d)", 0, 0, 0);
        EXPECT_EQ(viewer.Read(),
                  std::string("\x01\x03\x01\x00", 4) + "OnFerretWorkOver[0] [0,0)" + std::string(5, '\0'));
    }
    FERRET::DebugTrace(0, 0, "lost");
    Mailslot again;
    ASSERT_TRUE(again.Open());
    FERRET::DebugTrace(0, 2, "again");
    EXPECT_EQ(again.Read(), std::string("\x01\x00\x02\x00", 4) + "again" + std::string(5, '\0'));
}

// WinINet's parsing gives what libcurl's gives on Linux.
TEST(WindowsTransportTest, UrlsParseWithWinInet) {
    FERRET::ParsedUrl parsed;
    ASSERT_TRUE(FERRET::ParseDownloadUrl("https://localhost:8443/a%20b/c.zip?rand=5", parsed));
    EXPECT_EQ(parsed.scheme, 4);
    EXPECT_EQ(parsed.host, "localhost");
    EXPECT_EQ(parsed.port, 8443);
    EXPECT_EQ(parsed.path, "/a%20b/c.zip?rand=5");
    ASSERT_TRUE(FERRET::ParseDownloadUrl("http://127.0.0.1/REZUZI/Game_1.0/data.pak", parsed));
    EXPECT_EQ(parsed.scheme, 3);
    EXPECT_EQ(parsed.port, 80);
    EXPECT_EQ(parsed.path, "/REZUZI/Game_1.0/data.pak");
    EXPECT_FALSE(FERRET::ParseDownloadUrl("ftp://127.0.0.1/file", parsed));
    EXPECT_FALSE(FERRET::ParseDownloadUrl("not a url", parsed));
}

// An HTTPS server on 127.0.0.1 (the host's Python) with a certificate for localhost,
// serving a folder until the test ends.
class HttpsServer {
public:
    ~HttpsServer() { Stop(); }
    bool Start(const std::string& folder, const std::string& cert, const std::string& key) {
        m_portFile = folder + "/port";
        m_thread = std::thread([this, folder, cert, key] {
            RunHostProgram({kHostPython, "-c", kScript, HostPath(cert), HostPath(key), HostPath(m_portFile),
                            HostPath(folder + "/root")},
                           nullptr, 90000);
        });
        return WaitUntil([this] { return !ReadTestFile(m_portFile).empty(); }, 20000);
    }
    void Stop() {
        if (!m_thread.joinable()) return;
        WriteTestFile(m_portFile + ".stop", "");
        m_thread.join();
    }
    std::string Url(const std::string& path) const { return "https://localhost:" + ReadTestFile(m_portFile) + path; }

private:
    static constexpr const char* kScript = R"(
import http.server, os, ssl, sys, threading, time
cert, key, port_file, root = sys.argv[1:5]
class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
with open(port_file + ".part", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(port_file + ".part", port_file)
start = time.time()
while not os.path.exists(port_file + ".stop") and time.time() - start < 80:
    time.sleep(0.05)
)";
    std::string m_portFile;
    std::thread m_thread;
};

// A self-signed certificate for localhost (the host's openssl); false on failure.
bool MakeCertificate(const std::string& cert, const std::string& key) {
    return RunHostProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                           "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout", HostPath(key), "-out",
                           HostPath(cert)}) == 0;
}

class WindowsHttpsTest : public EngineTest {
protected:
    void TearDown() override {
        SetDownloadCaFileForTesting("");
        EngineTest::TearDown();
    }
};

// A server whose certificate no trusted authority signed is refused by both engines:
// libcurl (Schannel) given the file of another authority, WinINet against the
// system's store. The same server is taken once its own certificate is trusted.
TEST_F(WindowsHttpsTest, AnUntrustedCertificateIsRefusedByBothEngines) {
    const std::string folder = MakeTempDir("vqtls-");
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(WriteTestFile(folder + "/root/f.bin", "secret payload"));
    ASSERT_TRUE(MakeCertificate(folder + "/server.pem", folder + "/server.key"));
    ASSERT_TRUE(MakeCertificate(folder + "/other.pem", folder + "/other.key"));
    HttpsServer server;
    ASSERT_TRUE(server.Start(folder, folder + "/server.pem", folder + "/server.key"));

    SetDownloadCaFileForTesting(folder + "/other.pem");
    CAutoDownload_Curl curl;
    EXPECT_EQ(Download(curl, server.Url("/f.bin"), "out/f.bin"), AD_FAILED);
    EXPECT_FALSE(Exists("out/f.bin"));

    CAutoDownload_Ferret ferret;
    ASSERT_TRUE(ferret.Prepare(server.Url("/f.bin"), "out/f.bin", nullptr, 1));
    ferret.Run();
    ferret.Wait(true);
    EXPECT_EQ(ferret.GetStatus(), AD_IDLE);
    const FERRET::CDownManager* manager = ferret.GetManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->GetState(), FERRET::CDownManager::DM_FAILED);
    ferret.Reset();
    EXPECT_FALSE(Exists("out/f.bin"));

    SetDownloadCaFileForTesting(folder + "/server.pem");
    EXPECT_EQ(Download(curl, server.Url("/f.bin"), "out/f.bin"), AD_DONE);
    EXPECT_EQ(ReadTestFile("out/f.bin"), "secret payload");
    server.Stop();
    RemoveTree(folder);
}

// The proxy of the system's Internet settings (the current user's), set for a test and
// put back as it was afterwards. Every program of the user (of the wine prefix) reads
// it: the test program runs alone (RUN_SERIAL in CMakeLists.txt).
class SystemProxy {
public:
    explicit SystemProxy(const std::string& server) {
        if (RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr) !=
            ERROR_SUCCESS)
            return;
        m_hadEnable = Read("ProxyEnable", m_enable);
        m_hadServer = Read("ProxyServer", m_server);
        const DWORD one = 1;
        m_set = RegSetValueExA(m_key, "ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one) ==
                    ERROR_SUCCESS &&
                RegSetValueExA(m_key, "ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                               static_cast<DWORD>(server.size() + 1)) == ERROR_SUCCESS;
    }
    ~SystemProxy() {
        if (m_key == nullptr) return;
        Restore("ProxyEnable", m_hadEnable, m_enable, REG_DWORD);
        Restore("ProxyServer", m_hadServer, m_server, REG_SZ);
        RegCloseKey(m_key);
    }
    SystemProxy(const SystemProxy&) = delete;
    SystemProxy& operator=(const SystemProxy&) = delete;
    bool Set() const { return m_set; }

private:
    static constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    bool Read(const char* name, std::string& value) const {
        DWORD size = 0;
        if (RegQueryValueExA(m_key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
        value.resize(size);
        return RegQueryValueExA(m_key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size) ==
               ERROR_SUCCESS;
    }
    void Restore(const char* name, bool had, const std::string& value, DWORD type) const {
        if (!had) {
            RegDeleteValueA(m_key, name);
            return;
        }
        RegSetValueExA(m_key, name, 0, type, reinterpret_cast<const BYTE*>(value.data()),
                       static_cast<DWORD>(value.size()));
    }
    HKEY m_key = nullptr;
    bool m_set = false;
    bool m_hadEnable = false, m_hadServer = false;
    std::string m_enable, m_server;
};

// A player whose network reaches the update server only through the proxy set in
// the system's settings: the worker-pool engine (the system's HTTP client) gets the
// file through it; libcurl, which does not read those settings, cannot.
TEST_F(EngineTest, TheWorkerPoolEngineGoesThroughTheSystemsProxy) {
    ScriptedServer proxy;
    ASSERT_TRUE(proxy.Start(R"({"*": {"body": "through the proxy"}})"));
    SystemProxy settings("127.0.0.1:" + std::to_string(proxy.Port()));
    ASSERT_TRUE(settings.Set());
    // A name that never resolves: only the proxy knows where it leads.
    const std::string url = "http://update.invalid/REZUZI/f.bin";

    CAutoDownload_Ferret ferret;
    EXPECT_EQ(Download(ferret, url, "out/f.bin"), AD_DONE);
    EXPECT_EQ(ReadTestFile("out/f.bin"), "through the proxy");
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The absolute form a proxy is asked in (with the port, as WinINet writes it).
    EXPECT_EQ(requests[0].path, "http://update.invalid:80/REZUZI/f.bin");
    EXPECT_EQ(requests[0].Header("User-Agent"), FERRET::CFerret::kUserAgent);

    CAutoDownload_Curl curl;
    EXPECT_EQ(Download(curl, url, "out/g.bin"), AD_FAILED);
    EXPECT_FALSE(Exists("out/g.bin"));
    EXPECT_EQ(proxy.Requests().size(), 1u);
}

} // namespace
