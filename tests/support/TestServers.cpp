// The test servers, on every system: their configuration, their logs and the wait
// until they answer. Only their processes are each system's own (HostProcess.h).
#include "support/TestServers.h"

#include "platform/Text.h"
#include "support/HostProcess.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

#ifndef VQ_TEST_SUPPORT_DIR
// The fallback is relative, so it only finds the scripts when the tests run from the folder that
// contains tests; a build can define an absolute path instead.
#define VQ_TEST_SUPPORT_DIR "tests/support"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A TCP socket on the loopback interface; closed when it goes.
class LoopbackSocket {
public:
    LoopbackSocket() {
#ifdef _WIN32
        // Winsock must be started before the first socket call. The static runs this once for the
        // process, whichever socket comes first; if it fails, m_fd stays -1 and the other methods
        // report failure.
        static const bool started = [] {
            WSADATA data;
            return WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        if (!started) return;
        const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // SOCKET is unsigned, so its failure value is turned into -1 here and the test m_fd < 0
        // works on both systems.
        m_fd = s == INVALID_SOCKET ? -1 : static_cast<long long>(s);
#else
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
#endif
    }
    ~LoopbackSocket() {
        if (m_fd < 0) return;
#ifdef _WIN32
        closesocket(static_cast<SOCKET>(m_fd));
#else
        close(static_cast<int>(m_fd));
#endif
    }
    // A copy would close the same socket a second time.
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    // A port the system chose for it (bind to port 0); 0 on failure.
    int BindAnyPort() {
        sockaddr_in address = Address(0);
        if (m_fd < 0 || bind(Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
        // bind does not write the chosen port back into the address; getsockname does, in network
        // byte order.
        socklen_t length = sizeof address;
        if (getsockname(Fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
        return ntohs(address.sin_port);
    }
    bool Connect(int port) {
        const sockaddr_in address = Address(port);
        return m_fd >= 0 && connect(Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

private:
    static sockaddr_in Address(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Only the loopback address is used, so the port is looked for and tried where the servers
        // listen, on 127.0.0.1.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        return address;
    }
#ifdef _WIN32
    SOCKET Fd() const {
        return static_cast<SOCKET>(m_fd);
    }
#else
    int Fd() const {
        return static_cast<int>(m_fd);
    }
#endif
    // Wide enough for a Windows SOCKET and a Linux descriptor; -1 means there is no socket.
    long long m_fd = -1;
};

} // namespace

// The socket closes on return, so the port is free but not reserved, and another program can take
// it before the server binds it. NginxServer::StartWith therefore tries again with a new port.
int PickFreePort() {
    LoopbackSocket s;
    return s.BindAnyPort();
}

namespace {

// Opens a connection and closes it at once without sending a request; an accepted connection is
// enough to count as an answer.
bool PortAnswers(int port) {
    LoopbackSocket s;
    return s.Connect(port);
}

// Waits (up to 10 s) until the child answers: ready() holds. False when it ended or
// the time ran out.
bool WaitUntilReady(int child, const std::function<bool()>& ready) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (ready()) return true;
        // Asked once more because the child can have become ready and ended between the two
        // checks. A child that ended without that fails at once instead of using up the 10 s.
        if (HostChildEnded(child)) return ready();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A minimal JSON reader for the request log the scripted server writes.
struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text;
    double number = 0;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;
    // A linear search in which the first of two equal keys wins. A value that is not an object has
    // no members and gives nullptr. The pointer leads into this value and lasts only as long as
    // it.
    const JsonValue* Get(const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
};

// A recursive descent over one text, with m_i as the position of the next unread character. It
// keeps a reference, so the string has to outlive the reader, and one reader reads one text once.
class JsonReader {
public:
    explicit JsonReader(const std::string& s) : m_s(s) {}
    // True only when a value was read and nothing but white space follows it. A line cut off
    // inside its object fails here, which is how the log readers tell a record that is still being
    // written. After false, v can be partly filled.
    bool Read(JsonValue& v) {
        bool ok = Value(v, 0);
        Skip();
        return ok && m_i == m_s.size();
    }

private:
    const std::string& m_s;
    size_t m_i = 0;

    void Skip() {
        while (m_i < m_s.size() && (m_s[m_i] == ' ' || m_s[m_i] == '\t' || m_s[m_i] == '\r' || m_s[m_i] == '\n')) ++m_i;
    }
    bool Hex4(unsigned& cp) {
        if (m_i + 4 > m_s.size()) return false;
        cp = static_cast<unsigned>(std::stoul(m_s.substr(m_i, 4), nullptr, 16));
        m_i += 4;
        return true;
    }
    // Expects m_i at the opening quote, with the caller having checked that a character is there.
    // Appends the decoded text to out and leaves m_i after the closing quote; false when the text
    // ends before that quote.
    bool Str(std::string& out) {
        if (m_s[m_i] != '"') return false;
        ++m_i;
        while (m_i < m_s.size()) {
            char c = m_s[m_i++];
            if (c == '"') return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_i >= m_s.size()) return false;
            char e = m_s[m_i++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned cp = 0;
                if (!Hex4(cp)) return false;
                if (cp >= 0xD800 && cp < 0xDC00 && m_i + 6 <= m_s.size() && m_s[m_i] == '\\' && m_s[m_i + 1] == 'u') {
                    m_i += 2;
                    unsigned lo = 0;
                    if (!Hex4(lo)) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                AppendUtf8(out, cp);
                break;
            }
            // The quote, the backslash and the slash stand for themselves after a backslash.
            default: out += e; break;
            }
        }
        return false;
    }
    bool Value(JsonValue& v, int depth) {
        // The outermost value has depth 0 and each array or object adds one, so nesting is limited
        // and a strange line cannot exhaust the stack.
        if (depth > 64) return false;
        Skip();
        if (m_i >= m_s.size()) return false;
        char c = m_s[m_i];
        if (c == '"') {
            v.kind = JsonValue::String;
            return Str(v.text);
        }
        if (c == '{') {
            v.kind = JsonValue::Object;
            ++m_i;
            Skip();
            // The empty object is handled before the loop, because the loop demands a key each
            // time round. For the same reason a comma right before the closing brace is an error.
            if (m_i < m_s.size() && m_s[m_i] == '}') {
                ++m_i;
                return true;
            }
            while (true) {
                Skip();
                std::string key;
                if (m_i >= m_s.size() || !Str(key)) return false;
                Skip();
                if (m_i >= m_s.size() || m_s[m_i] != ':') return false;
                ++m_i;
                JsonValue item;
                if (!Value(item, depth + 1)) return false;
                // Added only once the value was read completely. Equal keys are both kept, in the
                // order of the text.
                v.members.emplace_back(std::move(key), std::move(item));
                Skip();
                if (m_i < m_s.size() && m_s[m_i] == ',') {
                    ++m_i;
                    continue;
                }
                if (m_i < m_s.size() && m_s[m_i] == '}') {
                    ++m_i;
                    return true;
                }
                return false;
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Array;
            ++m_i;
            Skip();
            if (m_i < m_s.size() && m_s[m_i] == ']') {
                ++m_i;
                return true;
            }
            while (true) {
                JsonValue item;
                if (!Value(item, depth + 1)) return false;
                v.items.push_back(std::move(item));
                Skip();
                if (m_i < m_s.size() && m_s[m_i] == ',') {
                    ++m_i;
                    continue;
                }
                if (m_i < m_s.size() && m_s[m_i] == ']') {
                    ++m_i;
                    return true;
                }
                return false;
            }
        }
        // compare looks at no more characters than are left, so a text that ends in "tr" is simply
        // unequal.
        if (m_s.compare(m_i, 4, "true") == 0) {
            v.kind = JsonValue::Bool;
            v.number = 1;
            m_i += 4;
            return true;
        }
        if (m_s.compare(m_i, 5, "false") == 0) {
            v.kind = JsonValue::Bool;
            m_i += 5;
            return true;
        }
        // Nothing is stored: the kind of a fresh JsonValue is Null already, so callers pass one
        // that has not been used.
        if (m_s.compare(m_i, 4, "null") == 0) {
            m_i += 4;
            return true;
        }
        size_t start = m_i;
        while (m_i < m_s.size() && std::strchr("+-0123456789.eE", m_s[m_i])) ++m_i;
        // No number character at all means that no value begins here, as with the bracket in
        // "[1,]".
        if (start == m_i) return false;
        v.kind = JsonValue::Number;
        v.number = std::strtod(m_s.substr(start, m_i - start).c_str(), nullptr);
        return true;
    }
};

} // namespace

// ---------------------------------------------------------------- nginx

LoopbackServer::~LoopbackServer() {
    Stop();
}

void LoopbackServer::Stop() {
    // The process goes first: StopHostChild returns once it is gone, so nothing writes into the
    // folder while it is removed. The members are then back at their idle values, and a further
    // Stop does nothing.
    if (m_pid > 0) StopHostChild(m_pid);
    m_pid = -1;
    m_port = 0;
    RemoveTree(m_dir);
    m_dir.clear();
}

std::string LoopbackServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// The path is appended as it is, so it has to begin with a slash.
std::string LoopbackServer::Url(const std::string& path) const {
    return BaseUrl() + path;
}

bool NginxServer::Start(const std::string& rootDir, std::string* error, bool logRequests) {
    // A server that is still running is ended first, so Start can also be used to restart with
    // another folder; its logs go with it.
    Stop();
    std::error_code ec;
    if (!fs::is_directory(Utf8Path(rootDir), ec)) {
        if (error) *error = "no such folder: " + rootDir;
        return false;
    }
    // nginx is a host program: it is handed the folder by its host path.
    const std::string root = HostPath(PathUtf8(fs::absolute(Utf8Path(rootDir), ec)));
    // An empty location is enough for nginx to serve the files below root. The quotes allow for
    // spaces in the folder's path.
    return StartWith("", "    root \"" + root + "\";\n    location / { }\n", logRequests, error);
}

bool NginxServer::StartEdge(const std::string& originBaseUrl, std::string* error) {
    Stop();
    // The cache folder lives in the server's own folder, made by StartWith: its (host)
    // path is only known there, so the line names a placeholder.
    const std::string http = "  proxy_cache_path @DIR@/cache levels=1:2 keys_zone=edge:10m max_size=4g inactive=1d "
                             "use_temp_path=off;\n";
    // Only 200 responses are kept, for a day. With the cache lock, requests for the same uncached
    // address wait while one of them fetches it from the origin. The lock's two limits are 600 s
    // so that a slow, large file does not send a second request to the origin.
    const std::string server = "    location / {\n"
                               "      proxy_pass " +
                               originBaseUrl +
                               ";\n"
                               "      proxy_http_version 1.1;\n"
                               "      proxy_set_header Connection \"\";\n"
                               "      proxy_cache edge;\n"
                               "      proxy_cache_valid 200 1d;\n"
                               "      proxy_cache_lock on;\n"
                               "      proxy_cache_lock_timeout 600s;\n"
                               "      proxy_cache_lock_age 600s;\n"
                               "    }\n";
    // Requests are logged here in any case, since the log's cache field is what shows whether a
    // response came from the cache or the origin.
    return StartWith(http, server, true, error);
}

bool NginxServer::StartWith(const std::string& httpLines, const std::string& serverLines, bool logRequests,
                            std::string* error) {
    // Leaves m_dir in place, unlike the fail of ScriptedServer::Start: after a failure further
    // down, the folder remains until the next Stop or the destructor.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::error_code ec;
    m_dir = MakeTempDir("vqnginx-");
    if (m_dir.empty()) return fail("cannot make a temporary folder");
    // What nginx reads and writes is named by its host path; the test reads its logs by
    // the path of its own system.
    const std::string dir = HostPath(m_dir);
    std::string http = httpLines;
    // Each search goes on from the last replacement, so every placeholder is found; 5 is the
    // length of "@DIR@".
    for (std::size_t at = http.find("@DIR@"); at != std::string::npos; at = http.find("@DIR@", at))
        http.replace(at, 5, dir);
    // One folder for each of the five temp_path lines below, so nginx keeps its temporary files in
    // the server's own folder and they go with it.
    for (const char* sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"})
        fs::create_directories(Utf8Path(m_dir + "/" + sub), ec);

    std::string lastError;
    // The chosen port can be taken by the time nginx binds it, so each attempt picks a new one and
    // writes the configuration again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int port = PickFreePort();
        if (port == 0) continue;
        std::ostringstream conf;
        // In the foreground and without a master process, the started child is the server itself.
        // As a daemon it would fork and end, and WaitUntilReady and StopHostChild would be dealing
        // with the wrong process.
        conf << "daemon off;\n"
                "master_process off;\n"
                "worker_processes 1;\n"
                "pid "
             << dir << "/nginx.pid;\n"
             << "error_log " << dir << "/error.log warn;\n"
             << "events { worker_connections 1024; }\n"
                "http {\n"
             << (logRequests ? "  log_format requests '$request_uri $status $upstream_cache_status $body_bytes_sent';\n"
                               "  access_log " +
                                   dir + "/access.log requests;\n"
                             : std::string("  access_log off;\n"))
             << http
             << "  sendfile on;\n"
                "  tcp_nopush off;\n"
                "  tcp_nodelay on;\n"
                "  keepalive_requests 100000;\n"
                "  keepalive_timeout 60s;\n"
                "  default_type application/octet-stream;\n"
                "  client_body_temp_path "
             << dir << "/body;\n"
             << "  proxy_temp_path " << dir << "/proxy;\n"
             << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
             << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
             << "  scgi_temp_path " << dir << "/scgi;\n"
             << "  server {\n"
                "    listen 127.0.0.1:"
             << port << ";\n"
             << "    server_name localhost;\n"
             << serverLines
             << "  }\n"
                "}\n";
        const std::string confPath = m_dir + "/nginx.conf";
        if (!WriteTestFile(confPath, conf.str())) return fail("cannot write " + confPath);

        // The -e option names the error log before the configuration is read, so a mistake in the
        // configuration is logged there too and can be reported below.
        const int child = StartHostChild(
            {"/usr/sbin/nginx", "-e", dir + "/error.log", "-p", dir + "/", "-c", dir + "/nginx.conf"}, "");
        if (child < 0) return fail("cannot start /usr/sbin/nginx");
        if (WaitUntilReady(child, [&] { return PortAnswers(port); })) {
            // Set only once the port answers, so after a failed start these still have the idle
            // values from Stop.
            m_pid = child;
            m_port = port;
            return true;
        }
        StopHostChild(child);
        // The log is read before the folder is removed below. All attempts share that folder, so
        // the text can hold the messages of earlier ones too.
        lastError = "nginx did not come up: " + ReadTestFile(m_dir + "/error.log");
    }
    RemoveTree(m_dir);
    m_dir.clear();
    // lastError is empty only when every attempt got port 0, that is, nginx was never started.
    return fail(lastError.empty() ? "no free port" : lastError);
}

std::vector<NginxRequest> NginxServer::Requests() const {
    std::vector<NginxRequest> requests;
    if (m_dir.empty()) return requests;
    std::istringstream in(ReadTestFile(m_dir + "/access.log"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        NginxRequest r;
        // The fields are read in the order of the log_format line in StartWith, and the two must
        // change together. A line on which one of the four cannot be read is left out. Without
        // request logging there is no file, and the result is empty.
        if (fields >> r.uri >> r.status >> r.cache >> r.bytes) requests.push_back(r);
    }
    return requests;
}

std::string NginxServer::ErrorLog() const {
    return m_dir.empty() ? std::string() : ReadTestFile(m_dir + "/error.log");
}

// ---------------------------------------------------------------- scripted server

std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        // The sizes are compared first because std::equal reads as many characters of name as k
        // has. The casts matter too: tolower is not defined for the negative values a plain char
        // can have.
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    }
    return {};
}

bool ScriptedServer::Start(const std::string& routesJson, std::string* error) {
    Stop();
    // Removes the folder at once, so a child that was started must be stopped before this is
    // called.
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        RemoveTree(m_dir);
        m_dir.clear();
        return false;
    };
    m_dir = MakeTempDir("vqscripted-");
    if (m_dir.empty()) return fail("cannot make a temporary folder");
    const std::string routesPath = m_dir + "/routes.json";
    if (!WriteTestFile(routesPath, routesJson)) return fail("cannot write " + routesPath);
    WriteTestFile(m_dir + "/requests.jsonl", "");
    const std::string outputPath = m_dir + "/output.txt";
    // The child's output is appended, so the file has to start empty for the port to be on its
    // first line.
    WriteTestFile(outputPath, "");

    const int child = StartHostChild({kHostPython, std::string(VQ_TEST_SUPPORT_DIR) + "/scripted_server.py",
                                      HostPath(routesPath), HostPath(m_dir + "/requests.jsonl")},
                                     HostPath(outputPath));
    if (child < 0) return fail("cannot start " + std::string(kHostPython));

    // The first line of its output is "PORT <n>".
    std::string line;
    // Waits for the line break, so that a half-written port number is not used. The lambda leaves
    // the text in line, and the result can be ignored because a missing port shows in the next
    // step.
    WaitUntilReady(child, [&] { return (line = ReadTestFile(outputPath)).find('\n') != std::string::npos; });
    // rfind with position 0 tests only the beginning. For "PORT 8123" atoi starts at index 5 and
    // gives 8123; any other text gives 0 and is reported as the error.
    const int port = line.rfind("PORT ", 0) == 0 ? std::atoi(line.c_str() + 5) : 0;
    if (port <= 0) {
        StopHostChild(child);
        return fail("scripted server did not report its port: " + line);
    }
    m_pid = child;
    m_port = port;
    return true;
}

// The log is one JSON object per line and is read from the start on each call, so the result is a
// snapshot in the order of the log.
std::vector<RecordedRequest> ScriptedServer::Requests() const {
    std::vector<RecordedRequest> result;
    if (m_dir.empty()) return result;
    std::istringstream in(ReadTestFile(m_dir + "/requests.jsonl"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        JsonValue v;
        JsonReader reader(line);
        if (!reader.Read(v) || v.kind != JsonValue::Object) continue; // a line still being written
        RecordedRequest r;
        // A key that is not in the record leaves its field as it was, here empty, and the request
        // still counts.
        if (const JsonValue* m = v.Get("method")) r.method = m->text;
        if (const JsonValue* p = v.Get("path")) r.path = p->text;
        if (const JsonValue* h = v.Get("headers"))
            for (const auto& [k, val] : h->members) r.headers[k] = val.text;
        // The body is logged as Base64, since JSON text cannot carry arbitrary bytes.
        if (const JsonValue* b = v.Get("body")) r.body = Base64Decode(b->text);
        result.push_back(std::move(r));
    }
    return result;
}

// Counts everything in the log since Start or the last ClearRequests, so a test that waits for new
// requests clears first or adds the earlier ones to count. More than count is a success too.
bool ScriptedServer::WaitForRequests(size_t count, int timeoutMs) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (Requests().size() >= count) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ScriptedServer::ClearRequests() {
    // Only the request log is emptied. The log of served responses stays, so Served and
    // ServedBytes still include the earlier ones.
    if (!m_dir.empty()) WriteTestFile(m_dir + "/requests.jsonl", "");
}

std::vector<ServedResponse> ScriptedServer::Served() const {
    std::vector<ServedResponse> result;
    if (m_dir.empty()) return result;
    // A client can hold the whole body before the server records it: wait (up to
    // 5 s) until every response that began is recorded.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (true) {
        // The file is read whole in each round, so the records of the round before must go or they
        // would count twice.
        result.clear();
        std::size_t open = 0;
        std::istringstream in(ReadTestFile(m_dir + "/requests.jsonl.served"));
        std::string line;
        while (std::getline(in, line)) {
            JsonValue v;
            JsonReader reader(line);
            if (line.empty() || !reader.Read(v) || v.kind != JsonValue::Object) continue;
            // A response logs a line with "open" when it begins and a full record when it is done.
            // With three open lines and two records, one is still running and the loop waits
            // another 20 ms.
            if (v.Get("open")) {
                ++open;
                continue;
            }
            ServedResponse r;
            if (const JsonValue* p = v.Get("path")) r.path = p->text;
            if (const JsonValue* n = v.Get("status")) r.status = static_cast<int>(n->number);
            if (const JsonValue* n = v.Get("start")) r.start = static_cast<std::int64_t>(n->number);
            if (const JsonValue* n = v.Get("bytes")) r.bytes = static_cast<std::int64_t>(n->number);
            result.push_back(r);
        }
        // After the deadline the result holds only what was recorded by then, so a response that
        // hangs is missing rather than reported.
        if (result.size() >= open || Clock::now() >= deadline) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::int64_t ScriptedServer::ServedBytes(const std::string& path) const {
    std::int64_t total = 0;
    // An empty path adds up all responses; otherwise the path must match exactly. Served can wait
    // up to 5 s before the sum begins.
    for (const ServedResponse& r : Served())
        if (path.empty() || r.path == path) total += r.bytes;
    return total;
}

std::string ScriptedServer::RangesBody(std::size_t n, bool changed) {
    std::string s(n, '\0');
    // The byte at i is i modulo 256, so a range put in the wrong place shows unless it is off by a
    // multiple of 256. The changed body has the same size but differs at every position: byte 0 is
    // 1 instead of 0, byte 255 is 0 instead of 255.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + (changed ? 1 : 0)) % 256);
    return s;
}
