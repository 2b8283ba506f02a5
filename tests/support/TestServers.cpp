#include "support/TestServers.h"

#include "platform/Text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

#ifndef VQ_TEST_SUPPORT_DIR
#define VQ_TEST_SUPPORT_DIR "tests/support"
#endif

namespace {

using Clock = std::chrono::steady_clock;

int SpawnProcess(const std::vector<std::string>& argv, int stdoutFd, int stdinFd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// True when the child has already ended (it is reaped).
bool ChildEnded(int pid) {
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

void StopChild(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

int PickFreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

bool PortAnswers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string PythonProgram() {
    if (access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
    return "python3";
}

// A minimal JSON reader for the request log the scripted server writes.
struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text;
    double number = 0;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;
    const JsonValue* Get(const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
};

class JsonReader {
public:
    explicit JsonReader(const std::string& s) : m_s(s) {}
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
            default: out += e; break;
            }
        }
        return false;
    }
    bool Value(JsonValue& v, int depth) {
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
        if (m_s.compare(m_i, 4, "null") == 0) {
            m_i += 4;
            return true;
        }
        size_t start = m_i;
        while (m_i < m_s.size() && std::strchr("+-0123456789.eE", m_s[m_i])) ++m_i;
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
    if (m_pid > 0) StopChild(m_pid);
    m_pid = -1;
    m_port = 0;
    RemoveTree(m_dir);
    m_dir.clear();
}

std::string LoopbackServer::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::string LoopbackServer::Url(const std::string& path) const {
    return BaseUrl() + path;
}

bool NginxServer::Start(const std::string& rootDir, std::string* error, bool logRequests) {
    Stop();
    std::error_code ec;
    std::string root = fs::absolute(rootDir, ec).string();
    if (ec || !fs::is_directory(root)) {
        if (error) *error = "no such folder: " + rootDir;
        return false;
    }
    return StartWith("", "    root " + root + ";\n    location / { }\n", logRequests, error);
}

bool NginxServer::StartEdge(const std::string& originBaseUrl, std::string* error) {
    Stop();
    // The cache folder lives in the server's own folder, made by StartWith: its path
    // is only known there, so the line names a placeholder.
    const std::string http = "  proxy_cache_path @DIR@/cache levels=1:2 keys_zone=edge:10m max_size=4g inactive=1d "
                             "use_temp_path=off;\n";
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
    return StartWith(http, server, true, error);
}

bool NginxServer::StartWith(const std::string& httpLines, const std::string& serverLines, bool logRequests,
                            std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    std::error_code ec;
    m_dir = MakeTempDir("vqnginx-");
    if (m_dir.empty()) return fail("cannot make a temporary folder");
    std::string http = httpLines;
    for (std::size_t at = http.find("@DIR@"); at != std::string::npos; at = http.find("@DIR@", at))
        http.replace(at, 5, m_dir);
    for (const char* sub : {"body", "proxy", "fastcgi", "uwsgi", "scgi"}) fs::create_directories(m_dir + "/" + sub, ec);

    std::string lastError;
    for (int attempt = 0; attempt < 5; ++attempt) {
        int port = PickFreePort();
        if (port == 0) continue;
        std::ostringstream conf;
        conf << "daemon off;\n"
                "master_process off;\n"
                "worker_processes 1;\n"
                "pid "
             << m_dir << "/nginx.pid;\n"
             << "error_log " << m_dir << "/error.log warn;\n"
             << "events { worker_connections 1024; }\n"
                "http {\n"
             << (logRequests ? "  log_format requests '$request_uri $status $upstream_cache_status $body_bytes_sent';\n"
                               "  access_log " +
                                   m_dir + "/access.log requests;\n"
                             : std::string("  access_log off;\n"))
             << http
             << "  sendfile on;\n"
                "  tcp_nopush off;\n"
                "  tcp_nodelay on;\n"
                "  keepalive_requests 100000;\n"
                "  keepalive_timeout 60s;\n"
                "  default_type application/octet-stream;\n"
                "  client_body_temp_path "
             << m_dir << "/body;\n"
             << "  proxy_temp_path " << m_dir << "/proxy;\n"
             << "  fastcgi_temp_path " << m_dir << "/fastcgi;\n"
             << "  uwsgi_temp_path " << m_dir << "/uwsgi;\n"
             << "  scgi_temp_path " << m_dir << "/scgi;\n"
             << "  server {\n"
                "    listen 127.0.0.1:"
             << port << ";\n"
             << "    server_name localhost;\n"
             << serverLines
             << "  }\n"
                "}\n";
        std::string confPath = m_dir + "/nginx.conf";
        if (!WriteTestFile(confPath, conf.str())) return fail("cannot write " + confPath);

        int devnull = open("/dev/null", O_RDWR);
        int pid = SpawnProcess({"/usr/sbin/nginx", "-e", m_dir + "/error.log", "-p", m_dir + "/", "-c", confPath},
                               devnull, devnull);
        if (devnull >= 0) close(devnull);
        if (pid < 0) return fail("cannot start /usr/sbin/nginx");

        auto deadline = Clock::now() + std::chrono::seconds(10);
        bool up = false, ended = false;
        while (Clock::now() < deadline) {
            if (ChildEnded(pid)) {
                ended = true;
                break;
            }
            if (PortAnswers(port)) {
                up = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (up) {
            m_pid = pid;
            m_port = port;
            return true;
        }
        if (!ended) StopChild(pid);
        lastError = "nginx did not come up: " + ReadTestFile(m_dir + "/error.log");
    }
    RemoveTree(m_dir);
    m_dir.clear();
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
        if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    }
    return {};
}

bool ScriptedServer::Start(const std::string& routesJson, std::string* error) {
    Stop();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        RemoveTree(m_dir);
        m_dir.clear();
        return false;
    };
    m_dir = MakeTempDir("vqscripted-");
    if (m_dir.empty()) return fail("cannot make a temporary folder");
    std::string routesPath = m_dir + "/routes.json";
    if (!WriteTestFile(routesPath, routesJson)) return fail("cannot write " + routesPath);
    WriteTestFile(m_dir + "/requests.jsonl", "");

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail("pipe failed");
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int pid = SpawnProcess({PythonProgram(), std::string(VQ_TEST_SUPPORT_DIR) + "/scripted_server.py", routesPath,
                            m_dir + "/requests.jsonl"},
                           fds[1], devnull);
    close(fds[1]);
    if (devnull >= 0) close(devnull);
    if (pid < 0) {
        close(fds[0]);
        return fail("cannot start python3");
    }

    // The first line on its stdout is "PORT <n>".
    std::string line;
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[256];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    int port = 0;
    if (line.rfind("PORT ", 0) == 0) port = std::atoi(line.c_str() + 5);
    if (port <= 0) {
        StopChild(pid);
        return fail("scripted server did not report its port: " + line);
    }
    m_pid = pid;
    m_port = port;
    return true;
}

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
        if (const JsonValue* m = v.Get("method")) r.method = m->text;
        if (const JsonValue* p = v.Get("path")) r.path = p->text;
        if (const JsonValue* h = v.Get("headers"))
            for (const auto& [k, val] : h->members) r.headers[k] = val.text;
        if (const JsonValue* b = v.Get("body")) r.body = Base64Decode(b->text);
        result.push_back(std::move(r));
    }
    return result;
}

bool ScriptedServer::WaitForRequests(size_t count, int timeoutMs) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (Requests().size() >= count) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ScriptedServer::ClearRequests() {
    if (!m_dir.empty()) WriteTestFile(m_dir + "/requests.jsonl", "");
}

std::vector<ServedResponse> ScriptedServer::Served() const {
    std::vector<ServedResponse> result;
    if (m_dir.empty()) return result;
    // A client can hold the whole body before the server records it: wait (up to
    // 5 s) until every response that began is recorded.
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (true) {
        result.clear();
        std::size_t open = 0;
        std::istringstream in(ReadTestFile(m_dir + "/requests.jsonl.served"));
        std::string line;
        while (std::getline(in, line)) {
            JsonValue v;
            JsonReader reader(line);
            if (line.empty() || !reader.Read(v) || v.kind != JsonValue::Object) continue;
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
        if (result.size() >= open || Clock::now() >= deadline) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::int64_t ScriptedServer::ServedBytes(const std::string& path) const {
    std::int64_t total = 0;
    for (const ServedResponse& r : Served())
        if (path.empty() || r.path == path) total += r.bytes;
    return total;
}

std::string ScriptedServer::RangesBody(std::size_t n, bool changed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i + (changed ? 1 : 0)) % 256);
    return s;
}
