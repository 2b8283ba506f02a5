#include "platform/Process.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/Random.h"
#include "platform/win32/CommandLine.h"
#include "platform/win32/WidePath.h"

namespace {

using Clock = std::chrono::steady_clock;

// ProcessHandle keeps its process handle in its int member: the handles of a
// process fit in 32 bits on every Windows (the system keeps them so for 32-bit and
// 64-bit programs to share them), and -1 (the pseudo-handle of the own process)
// is never one that OpenProcess gives.
int ProcessHandleToValue(HANDLE h) {
    return h != nullptr ? HandleToLong(h) : -1;
}
HANDLE ProcessHandleFromValue(int value) {
    return value != -1 ? LongToHandle(value) : nullptr;
}

constexpr std::size_t kMaxCollected = 4u << 20;
// What a killed child exits with: the code POSIX gives a child killed by SIGKILL, so
// that a killed child reads the same on both systems.
constexpr UINT kKilledExitCode = 128 + 9;
// After the child has ended, its output is taken as long as more keeps coming within
// this: a grandchild that holds the pipes open does not hold up the caller.
constexpr DWORD kDrainMs = 20;

struct HandleOwner {
    HANDLE h = nullptr;
    HandleOwner() = default;
    explicit HandleOwner(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~HandleOwner() { Close(); }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
    HandleOwner& operator=(HandleOwner&& other) noexcept {
        if (this != &other) {
            Close();
            h = other.h;
            other.h = nullptr;
        }
        return *this;
    }
    void Close() {
        if (h != nullptr) CloseHandle(h);
        h = nullptr;
    }
};

bool EndsWithNoCase(const std::wstring& text, const wchar_t* tail) {
    const std::size_t n = std::wstring::traits_type::length(tail);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        wchar_t c = text[text.size() - n + i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != tail[i]) return false;
    }
    return true;
}

std::wstring EnvironmentValue(const wchar_t* name) {
    std::vector<wchar_t> buffer(1024);
    for (;;) {
        const DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        buffer.resize(n);
    }
}

bool IsRegularFile(const std::wstring& full) {
    const DWORD attributes = GetFileAttributesW(LongForm(full).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A program of PATH (".exe" added to a name without it), as a full path; empty when
// none. Only PATH is searched, never the current or the launcher's folder, so that
// no file dropped there can stand in for a tool.
std::wstring SearchInPath(std::wstring name) {
    if (!EndsWithNoCase(name, L".exe")) name += L".exe";
    const std::wstring path = EnvironmentValue(L"PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        std::wstring folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (folder.empty()) continue;
        if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        const std::wstring full = FullWidePath(WideToUtf8(folder + name));
        if (!full.empty() && IsRegularFile(full)) return full;
    }
    return {};
}

// The file the program names, resolved before the child starts in its work folder,
// so that a relative path keeps meaning the launcher's current folder; *argv0 is what
// the child sees as its name. Returns 0 or an errno.
int ResolveProgram(const std::string& program, std::wstring* application, std::wstring* argv0) {
    const std::wstring wide = Utf8ToWide(program);
    if (wide.empty()) return ENOENT;
    if (wide.find_first_of(L"\\/:") == std::wstring::npos) {
        *application = SearchInPath(wide);
        if (application->empty()) return ENOENT;
        *argv0 = wide; // a tool of PATH keeps its bare name, as a shell gives it
    } else {
        *application = FullWidePath(program);
        *argv0 = *application;
    }
    const DWORD attributes = GetFileAttributesW(LongForm(*application).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOf(GetLastError());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EACCES;
    // The system would hand a batch file to cmd.exe, which reads the arguments as
    // commands of its own: no program here runs through a shell.
    if (EndsWithNoCase(*application, L".bat") || EndsWithNoCase(*application, L".cmd")) return ENOEXEC;
    return 0;
}

// Inheritable copies of the handles a child gets, closed once it has them. Only
// these reach the child: handles that other threads make inheritable meanwhile (for
// children of their own) stay out.
class InheritedHandles {
public:
    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;
    ~InheritedHandles() {
        for (HANDLE h : m_handles) CloseHandle(h);
    }
    // An inheritable copy of source; null for none (or a copy that failed).
    HANDLE Add(HANDLE source) {
        if (source == nullptr || source == INVALID_HANDLE_VALUE) return nullptr;
        HANDLE copy = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
            return nullptr;
        m_handles.push_back(copy);
        return copy;
    }
    std::vector<HANDLE>& List() { return m_handles; }

private:
    std::vector<HANDLE> m_handles;
};

struct SpawnRequest {
    std::string program;
    std::vector<std::string> args;
    std::string workDir;
    // The child's standard handles; null: the launcher's own.
    HANDLE input = nullptr, output = nullptr, error = nullptr;
    DWORD creationFlags = 0;
};

// Starts the child; its process handle (the caller closes it) and *pid, or null with
// *error set.
HANDLE Spawn(const SpawnRequest& request, DWORD* pid, int* error) {
    std::wstring application, argv0;
    if (int e = ResolveProgram(request.program, &application, &argv0); e != 0) {
        *error = e;
        return nullptr;
    }
    std::wstring workDir;
    if (!request.workDir.empty()) {
        workDir = FullWidePath(request.workDir);
        const DWORD attributes =
            workDir.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(LongForm(workDir).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            *error = ENOENT;
            return nullptr;
        }
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            *error = ENOTDIR;
            return nullptr;
        }
    }
    std::vector<std::wstring> args;
    args.reserve(request.args.size());
    for (const std::string& a : request.args) args.push_back(Utf8ToWide(a));
    std::wstring commandLine = BuildCommandLine(argv0, args);

    InheritedHandles inherited;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.hStdInput = inherited.Add(request.input ? request.input : GetStdHandle(STD_INPUT_HANDLE));
    startup.StartupInfo.hStdOutput = inherited.Add(request.output ? request.output : GetStdHandle(STD_OUTPUT_HANDLE));
    startup.StartupInfo.hStdError = inherited.Add(request.error ? request.error : GetStdHandle(STD_ERROR_HANDLE));
    std::vector<unsigned char> attributeList;
    const bool inherit = !inherited.List().empty();
    startup.StartupInfo.cb = inherit ? sizeof startup : sizeof startup.StartupInfo;
    if (inherit) {
        startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributeList.resize(size);
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeList.data());
        if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size)) {
            *error = ErrnoOf(GetLastError());
            return nullptr;
        }
        if (!UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       inherited.List().data(), inherited.List().size() * sizeof(HANDLE), nullptr,
                                       nullptr)) {
            *error = ErrnoOf(GetLastError());
            DeleteProcThreadAttributeList(startup.lpAttributeList);
            return nullptr;
        }
    }
    PROCESS_INFORMATION info{};
    const DWORD flags =
        request.creationFlags | CREATE_UNICODE_ENVIRONMENT | (inherit ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL started =
        CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, inherit ? TRUE : FALSE, flags,
                       nullptr, workDir.empty() ? nullptr : workDir.c_str(), &startup.StartupInfo, &info);
    const DWORD startError = GetLastError();
    if (inherit) DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!started) {
        *error = ErrnoOf(startError);
        return nullptr;
    }
    CloseHandle(info.hThread);
    *pid = info.dwProcessId;
    return info.hProcess;
}

// A pipe whose read end reads overlapped, so that one thread waits on both of the
// child's streams and on the child at once. Anonymous pipes cannot read overlapped:
// a named one of a name no one can guess, with one instance, refusing remote ends.
bool MakePipe(HandleOwner& readEnd, HandleOwner& writeEnd) {
    static std::atomic<unsigned> serial{0};
    unsigned long long random = 0;
    SystemRandomBytes(&random, sizeof random);
    wchar_t name[128];
    std::swprintf(name, sizeof name / sizeof name[0], L"\\\\.\\pipe\\quorventide-%lu-%u-%016llx",
                  static_cast<unsigned long>(GetCurrentProcessId()), serial.fetch_add(1), random);
    readEnd = HandleOwner(CreateNamedPipeW(
        name, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024, 0, nullptr));
    if (readEnd.h == nullptr) return false;
    writeEnd =
        HandleOwner(CreateFileW(name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return writeEnd.h != nullptr;
}

// One collected stream of the child: its pipe's read end and the read in flight.
struct Stream {
    HandleOwner pipe;
    HandleOwner event;
    OVERLAPPED overlapped{};
    std::string* sink = nullptr;
    bool pending = false;
    char buffer[8192];

    bool Open() const { return pipe.h != nullptr; }
    void Close() {
        if (pending) {
            // The read must be over before its buffer goes.
            DWORD ignored = 0;
            CancelIoEx(pipe.h, &overlapped);
            GetOverlappedResult(pipe.h, &overlapped, &ignored, TRUE);
            pending = false;
        }
        pipe.Close();
    }
    // Starts the next read; the stream closes when its pipe has ended.
    void Read() {
        if (!Open() || pending) return;
        ResetEvent(event.h);
        overlapped = OVERLAPPED{};
        overlapped.hEvent = event.h;
        // Done at once or later, the event tells.
        if (ReadFile(pipe.h, buffer, sizeof buffer, nullptr, &overlapped) || GetLastError() == ERROR_IO_PENDING) {
            pending = true;
        } else {
            pipe.Close();
        }
    }
    // Takes the finished read; false when the pipe has ended.
    void Finish() {
        DWORD got = 0;
        pending = false;
        if (!GetOverlappedResult(pipe.h, &overlapped, &got, FALSE)) {
            pipe.Close();
            return;
        }
        if (sink != nullptr && sink->size() < kMaxCollected) {
            sink->append(buffer, std::min<std::size_t>(got, kMaxCollected - sink->size()));
        }
    }
};

// Reads the child's output into the sinks until both pipes have ended, the child has
// ended and nothing more comes, or the time is up. True when the child was seen to end.
bool CollectOutput(HANDLE child, Stream (&streams)[2], int timeoutMs, Clock::time_point deadline) {
    bool exited = false;
    for (;;) {
        HANDLE waits[3];
        Stream* owners[3] = {};
        DWORD n = 0;
        for (Stream& s : streams) {
            s.Read();
            if (s.pending) {
                owners[n] = &s;
                waits[n++] = s.event.h;
            }
        }
        if (n == 0) break;
        if (!exited) waits[n++] = child;
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            wait = static_cast<DWORD>(left);
        }
        if (exited) wait = std::min(wait, kDrainMs);
        const DWORD r = WaitForMultipleObjects(n, waits, FALSE, wait);
        if (r == WAIT_TIMEOUT) {
            if (exited) break;
            continue;
        }
        if (r >= WAIT_OBJECT_0 + n) break; // a wait that failed: stop rather than spin
        const DWORD index = r - WAIT_OBJECT_0;
        if (waits[index] == child && owners[index] == nullptr) {
            exited = true;
        } else {
            owners[index]->Finish();
        }
    }
    for (Stream& s : streams) s.Close();
    return exited || WaitForSingleObject(child, 0) == WAIT_OBJECT_0;
}

int ExitCodeOf(HANDLE process) {
    DWORD code = 0;
    return GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
}

} // namespace

// ---------------------------------------------------------------------------

ProcessHandle::ProcessHandle(int pid) : m_pid(pid) {
    const DWORD id = static_cast<DWORD>(pid);
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, id);
    // A process of another user or a higher integrity can still be watched, if not ended.
    if (h == nullptr) h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    m_pidfd = ProcessHandleToValue(h);
}

ProcessHandle::~ProcessHandle() {
    // Windows keeps no zombies: an ended process goes with its last handle.
    if (HANDLE h = ProcessHandleFromValue(m_pidfd)) CloseHandle(h);
}

bool ProcessHandle::Wait(int milliseconds) {
    if (m_ended) return true;
    if (HANDLE h = ProcessHandleFromValue(m_pidfd)) {
        if (WaitForSingleObject(h, milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0)
            return false;
        m_ended = true;
        if (m_child) m_exitCode = ExitCodeOf(h);
        return true;
    }
    // A process that could not be opened to wait on: asked for by its pid until it
    // is gone.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;) {
        HANDLE probe = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(m_pid));
        if (probe == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
            m_ended = true;
            return true;
        }
        if (probe != nullptr) {
            DWORD code = 0;
            const bool running = GetExitCodeProcess(probe, &code) && code == STILL_ACTIVE;
            CloseHandle(probe);
            if (!running) {
                m_ended = true;
                return true;
            }
        }
        if (milliseconds >= 0 && Clock::now() >= deadline) return false;
        Sleep(20);
    }
}

bool ProcessHandle::Terminate() {
    if (m_ended) return true;
    HANDLE h = ProcessHandleFromValue(m_pidfd);
    HandleOwner opened;
    if (h == nullptr) {
        opened = HandleOwner(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(m_pid)));
        if (opened.h == nullptr) {
            if (GetLastError() != ERROR_INVALID_PARAMETER) return false;
            m_ended = true; // no such process any more
            return true;
        }
        h = opened.h;
    }
    // A process that has ended already cannot be terminated either.
    if (!TerminateProcess(h, kKilledExitCode) && WaitForSingleObject(h, 0) != WAIT_OBJECT_0) return false;
    WaitForSingleObject(h, 5000); // the end comes asynchronously
    if (opened.h != nullptr) {
        m_ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    } else {
        Wait(0); // takes the exit code of a child
    }
    return true;
}

std::unique_ptr<ProcessHandle> StartProcess(const std::string& program, const std::vector<std::string>& args,
                                            const std::string& workDir, int* error) {
    int e = 0;
    HANDLE process = nullptr;
    DWORD pid = 0;
    std::unique_ptr<ProcessHandle> handle;
    try {
        SpawnRequest request;
        request.program = program;
        request.args = args;
        request.workDir = workDir;
        process = Spawn(request, &pid, &e);
        // The handle opens the child by its pid while the creation's handle still
        // holds it, so the pid cannot have gone to another process.
        if (process != nullptr) handle = std::make_unique<ProcessHandle>(static_cast<int>(pid));
    } catch (...) {
        e = ENOMEM;
    }
    if (process != nullptr) CloseHandle(process);
    if (!handle) {
        if (error != nullptr) *error = e != 0 ? e : ENOMEM;
        return nullptr;
    }
    if (error != nullptr) *error = 0;
    return handle;
}

int RunProcess(const std::string& program, const std::vector<std::string>& args, std::string* standardError,
               int timeoutMs, std::string* standardOutput) {
    try {
        HandleOwner nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
        if (nul.h == nullptr) return -1;
        Stream streams[2];
        HandleOwner writeEnds[2];
        std::string* sinks[2] = {standardOutput, standardError};
        for (int i = 0; i < 2; ++i) {
            if (sinks[i] == nullptr) continue;
            sinks[i]->clear();
            streams[i].sink = sinks[i];
            streams[i].event = HandleOwner(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            if (streams[i].event.h == nullptr || !MakePipe(streams[i].pipe, writeEnds[i])) return -1;
        }
        SpawnRequest request;
        request.program = program;
        request.args = args;
        request.input = nul.h;
        request.output = writeEnds[0].h != nullptr ? writeEnds[0].h : nul.h;
        request.error = writeEnds[1].h != nullptr ? writeEnds[1].h : nul.h;
        // A console tool started by the windowed launcher opens no console window.
        request.creationFlags = CREATE_NO_WINDOW;
        DWORD pid = 0;
        int e = 0;
        HandleOwner child(Spawn(request, &pid, &e));
        // Our write ends go, so that a pipe ends once the child (and whatever it
        // handed them to) has closed its own.
        for (HandleOwner& w : writeEnds) w.Close();
        nul.Close();
        if (child.h == nullptr) return -1;

        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
        bool ended = CollectOutput(child.h, streams, timeoutMs, deadline);
        if (!ended) {
            DWORD wait = INFINITE;
            if (timeoutMs >= 0) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                wait = left > 0 ? static_cast<DWORD>(left) : 0;
            }
            ended = WaitForSingleObject(child.h, wait) == WAIT_OBJECT_0;
        }
        if (!ended) {
            TerminateProcess(child.h, kKilledExitCode);
            WaitForSingleObject(child.h, 5000);
            return -1;
        }
        return ExitCodeOf(child.h);
    } catch (...) {
        return -1;
    }
}

bool StartsThroughWine(const std::string&) {
    // A Windows program runs as it is here.
    return false;
}
