#pragma once
// HTTP servers on 127.0.0.1 for the tests: nginx serving a folder, and a scripted
// server (tests/support/scripted_server.py) for faults and as a POST collector.
// Both pick a free port, wait (bounded) until they answer, and stop in their
// destructors.
//
// They are host programs on both systems. On Linux they are children of the test
// program. Under wine the test program's bridge (host_bridge.py, see RunHostProgram)
// starts them in the background and ends them on request; the bridge also ends every
// one it started when it ends itself, at the test program's end or a minute after the
// test program last spoke to it (a dying program leaves no server running). What the
// servers read and write is named to them by its host path (HostPath), while the test
// reads their logs in the Windows temporary folder by its own path.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

// A path of the tests' UTF-8 text for std::filesystem, and back: the library's own
// conversion of narrow text is not UTF-8 on every system.
std::filesystem::path Utf8Path(const std::string& path);
std::string PathUtf8(const std::filesystem::path& path);

// A fresh folder under the temporary folder (prefix and six random letters), without a
// trailing slash; empty on failure. The caller removes it (RemoveTree).
std::string MakeTempDir(const std::string& prefix = "vqtest-");
// Removes a folder and everything below it; ignores errors.
void RemoveTree(const std::string& path);
// Writes bytes to a file, creating its parent folders. False on failure.
bool WriteTestFile(const std::string& path, const std::string& bytes);
// The whole content of a file; empty when it cannot be read.
std::string ReadTestFile(const std::string& path);
// Total bytes of the regular files below a folder; 0 when it is missing.
std::int64_t FolderBytes(const std::string& folder);
// The paths (relative to folder) of the regular files below it.
std::vector<std::string> FilesBelow(const std::string& folder);
// The path as the programs of the host system name it: itself on Linux; under wine,
// the Linux path of a Windows path (C:\users\... -> /home/.../drive_c/users/...), so
// that a Linux tool (python3, md5sum, nginx) can be handed a test's file.
std::string HostPath(const std::string& path);
// Runs a program of the host system, argv[0] its absolute Linux path ("/usr/bin/python3"),
// with standard input empty; its standard output goes to out when given. The exit
// code, -1 when it could not be started or ran over timeoutMs. Under wine the host's
// bridge (host_bridge.py) runs it: wine starts host programs without a way to wait
// for them.
int RunHostProgram(const std::vector<std::string>& argv, std::string* out = nullptr, int timeoutMs = 120000);
// The host's Python, for digests and fixtures made independently of the code under test.
inline constexpr char kHostPython[] = "/usr/bin/python3";

// A loopback port that nothing listened on when it was picked (the system's choice
// for a socket bound to port 0); 0 on failure.
int PickFreePort();

// Sets or removes an environment variable of this process (and its children).
void SetTestEnv(const std::string& name, const std::string& value);
void UnsetTestEnv(const std::string& name);

// Skips the running test in the Windows build, saying why: for what only a POSIX
// system has (symbolic links anyone may make, permission bits, fork). The other one
// skips it on Linux, for what only Windows does.
#ifdef _WIN32
#define VQ_SKIP_ON_WINDOWS(why) GTEST_SKIP() << (why)
#define VQ_SKIP_ON_POSIX(why) static_cast<void>(0)
#else
#define VQ_SKIP_ON_WINDOWS(why) static_cast<void>(0)
#define VQ_SKIP_ON_POSIX(why) GTEST_SKIP() << (why)
#endif

// Holds a file open as a running program holds its own files: on Windows others may
// read it but neither rename, replace nor delete it (Linux lets them) until Release
// or destruction.
class HeldFile {
public:
    explicit HeldFile(const std::string& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool Held() const { return m_handle != nullptr; }
    void Release();

private:
    void* m_handle = nullptr;
};

// Asks condition every few milliseconds until it holds (true) or timeoutMs have
// passed (false).
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// Watches how large a folder grows: from construction until Stop (or destruction)
// a thread of its own takes FolderBytes every few milliseconds.
class FolderPeak {
public:
    explicit FolderPeak(std::string folder);
    ~FolderPeak();
    FolderPeak(const FolderPeak&) = delete;
    FolderPeak& operator=(const FolderPeak&) = delete;
    // Ends the watch; the largest size seen.
    std::int64_t Stop();

private:
    std::string m_folder;
    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_peak{0};
    std::thread m_thread;
};

// A fresh temporary folder as the current folder, for code that works relative to
// it (the log, the procedures). Leave (also run by the destructor) returns to the
// previous folder and removes the temporary one.
class TempCurrentDir {
public:
    TempCurrentDir() = default;
    ~TempCurrentDir();
    TempCurrentDir(const TempCurrentDir&) = delete;
    TempCurrentDir& operator=(const TempCurrentDir&) = delete;

    // False when the folder cannot be made or entered.
    bool Enter(const std::string& prefix);
    // False when the previous folder cannot be entered again.
    bool Leave();
    const std::string& Path() const { return m_dir; }
    const std::string& Previous() const { return m_old; }

private:
    std::string m_dir, m_old;
};

// A JSON string literal (with quotes) for text; for building route tables.
std::string JsonQuote(const std::string& text);
std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);

// What both servers share: a host process on 127.0.0.1, its port and its own
// temporary folder. Stop (also run by the destructor) ends the process (SIGTERM, then
// SIGKILL after 5 s) and removes the folder.
class LoopbackServer {
public:
    LoopbackServer() = default;
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    void Stop();
    bool Running() const { return m_pid > 0; }
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    std::string BaseUrl() const;
    // BaseUrl() + path (path should begin with "/").
    std::string Url(const std::string& path) const;

protected:
    int m_pid = -1; // the process's id for HostProcess.h: its pid on Linux, the bridge's number under wine
    int m_port = 0;
    std::string m_dir;
};

// One request as nginx logged it.
struct NginxRequest {
    std::string uri; // as sent, with the query
    int status = 0;
    std::string cache; // how the edge answered: HIT, MISS, EXPIRED...; "-" without a cache
    std::int64_t bytes = 0;
};

// nginx serving rootDir as a static file tree. Its configuration, pid file, logs
// and temporary folders live in a temporary folder of its own.
class NginxServer : public LoopbackServer {
public:
    // Starts nginx on a free port (a few retries on a port clash) and waits up to
    // 10 s until it accepts connections. False (and *error) when it did not come up.
    // logRequests: every request is logged for Requests().
    bool Start(const std::string& rootDir, std::string* error = nullptr, bool logRequests = false);
    // A caching edge in front of originBaseUrl, as an operator would put one: its
    // cache keyed by nginx's default key (which holds the query), keeping answers
    // with status 200 for a day, one origin fetch for requests of the same key at
    // once (proxy_cache_lock). Every request is logged.
    bool StartEdge(const std::string& originBaseUrl, std::string* error = nullptr);
    // The requests logged so far, in order.
    std::vector<NginxRequest> Requests() const;
    // The text of nginx's error log (for failure messages).
    std::string ErrorLog() const;

private:
    bool StartWith(const std::string& httpLines, const std::string& serverLines, bool logRequests, std::string* error);
};

// One request as the scripted server recorded it.
struct RecordedRequest {
    std::string method;
    std::string path;                           // with the query
    std::map<std::string, std::string> headers; // as received
    std::string body;                           // raw bytes
    // Header value by name without regard to case; empty when absent.
    std::string Header(const std::string& name) const;
};

// One response of a "ranges" route, as the scripted server recorded it.
struct ServedResponse {
    std::string path; // without the query
    int status = 0;
    std::int64_t start = 0; // the first body byte's position in the file
    std::int64_t bytes = 0; // body bytes sent
};

// The scripted server. Routes are the JSON text described at the top of
// scripted_server.py, e.g.
//   {"/a.txt": {"body": "hello"},
//    "/missing": {"status": 404, "body": "gone"},
//    "/slow": {"mode": "drip", "body": "abc", "drip_interval": 2},
//    "/post": {"methods": {"POST": {"status": 200, "body": "ok"}}}}
// Modes: normal, no-length, lie-length, drip, reset, redirect, hang, endless (a
// body that never ends, with or without an announced length), ranges (byte ranges
// with validators, cut at given fractions on successive requests).
class ScriptedServer : public LoopbackServer {
public:
    // Starts the server with the given route table and waits up to 10 s for its
    // port. False (and *error) on failure.
    bool Start(const std::string& routesJson, std::string* error = nullptr);

    // Every request received so far, in arrival order.
    std::vector<RecordedRequest> Requests() const;
    // Waits up to timeoutMs until at least count requests were recorded.
    bool WaitForRequests(size_t count, int timeoutMs) const;
    // Forgets the requests recorded so far.
    void ClearRequests();
    // The responses of "ranges" routes so far, and the body bytes they sent in all
    // (for one path, when given).
    std::vector<ServedResponse> Served() const;
    std::int64_t ServedBytes(const std::string& path = "") const;
    // The body of a "ranges" route of n bytes: bytes 0..255 repeated, each one
    // higher once the file changed.
    static std::string RangesBody(std::size_t n, bool changed);
};
