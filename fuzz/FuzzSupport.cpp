/*
 * Gives a fuzz target a fresh work folder as its current folder, helpers that move inputs through
 * files, and a check after an input for what it left behind. Initialize must run first, since the
 * checks rely on the folder's path and open descriptor. An InputCheck then brackets an input: its
 * constructor notes the lowest free descriptor, and its destructor compares that again and, for
 * targets that write files, walks the folder. Problems end in Fail, which aborts the process. The
 * shared state has no lock.
 */
#include "fuzz/FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/Profile.h"
#include "util/StringUtil.h"

namespace fs = std::filesystem;

namespace fuzz {
namespace {

std::string g_work; // the work folder, absolute
int g_workFd = -1;  // held open: the base of the descriptor check
unsigned long long g_inputs = 0;

// The fuzzer's flags whose values are paths.
const std::set<std::string_view> kPathFlags = {"artifact_prefix",    "exact_artifact_path", "dict",
                                               "features_dir",       "merge_control_file",  "data_flow_trace",
                                               "mutation_graph_file"};

// An empty path stays empty. With cwd "/home/u", "corpus" becomes "/home/u/corpus".
std::string Absolute(const std::string& cwd, const std::string& path) {
    return path.empty() || path[0] == '/' ? path : cwd + "/" + path;
}

// Has to run before the change of folder, or relative corpus and dictionary paths would be looked
// up in the work folder. The new texts are static because argv points into them after the return.
void MakeArgumentsAbsolute(int* argc, char*** argv) {
    static std::vector<std::string> texts;
    static std::vector<char*> pointers;
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) Fail("the current folder is unknown");
    const std::string here = cwd;
    std::free(cwd);
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (i == 0) {
            // libFuzzer refuses a changed program name.
        } else if (arg.empty() || arg[0] != '-') {
            arg = Absolute(here, arg);
        } else if (std::size_t eq = arg.find('='); eq != std::string::npos) {
            // For "-dict=a.txt" nameStart is 1 and eq is 5, so the name looked up is "dict".
            std::size_t nameStart = arg.find_first_not_of('-');
            if (kPathFlags.count(std::string_view(arg).substr(nameStart, eq - nameStart)) != 0)
                arg = arg.substr(0, eq + 1) + Absolute(here, arg.substr(eq + 1));
        }
        texts.push_back(arg);
    }
    // Pointers are taken only once texts is complete: growing the vector moves its strings and
    // would leave earlier pointers dangling.
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    *argv = pointers.data();
}

// Leaves the folder before deleting it. An abort runs no exit handlers, so after Fail the work
// folder stays on disk.
void RemoveWork() {
    if (g_workFd >= 0) close(g_workFd);
    if (chdir("/") == 0) RemoveTree(g_work);
}

} // namespace

void Initialize(int* argc, char*** argv) {
    MakeArgumentsAbsolute(argc, argv);
    const char* tmp = std::getenv("TMPDIR");
    // A relative TMPDIR is passed over because g_work is still used after the current folder
    // changes. mkdtemp writes the final name into pattern itself.
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vqfuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make the work folder", pattern);
    g_work = pattern;
    if (chdir(g_work.c_str()) != 0) Fail("cannot enter the work folder", g_work);
    g_workFd = open(g_work.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_workFd < 0) Fail("cannot open the work folder", g_work);
    // The launcher's temporary folder (the decrypted copies) and cache folder, made
    // by the launcher when it needs them.
    setenv("XDG_RUNTIME_DIR", (g_work + "/run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (g_work + "/cache").c_str(), 1);
    std::atexit(RemoveWork);
    // Loaded before any InputCheck exists, so a descriptor the module keeps open is already part
    // of the count.
    if (LoadCryptoModuleAhead != nullptr) LoadCryptoModuleAhead();
}

void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The parent folders are made only after a first open fails, which spares the extra calls when
    // they exist.
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    if (fd < 0) Fail("cannot write the input", path);
    for (std::size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("cannot write the input", path);
        done += static_cast<std::size_t>(n);
    }
    // The clock's resolution is coarse: two inputs of one size written within a tick
    // would otherwise carry the same times.
    static long long stamp = 0;
    // Counts nanoseconds since the epoch: the first write is stamped 0 s 1 ns, the next 0 s 2 ns,
    // so no two writes share a time.
    ++stamp;
    const timespec times[2] = {{stamp / 1000000000, stamp % 1000000000}, {stamp / 1000000000, stamp % 1000000000}};
    if (futimens(fd, times) != 0 || close(fd) != 0) Fail("cannot write the input", path);
}

// n must be a power of two, as n - 1 serves as a bit mask: 64 tests the low six bits. The answer
// depends on the bytes alone, so a replayed input takes the same path.
bool OneIn(const std::uint8_t* data, std::size_t size, std::uint32_t n) {
    // FNV-1a
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return (hash & (n - 1)) == 0;
}

bool ThroughFiles(const std::uint8_t* data, std::size_t size) {
    return OneIn(data, size, 64);
}

// A file that cannot be opened reads as empty, and a read error ends the text at what has arrived.
std::string ReadBytes(const std::string& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

void ForgetProfile(const std::string& path) {
    // A lookup in a file that is gone removes its entry from the cache.
    ReadProfileInt("", "", 0, path.c_str());
}

// Does not return, and callers count on that. libFuzzer catches the abort signal and saves the
// current input.
void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "\n==fuzz== %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::fflush(stderr);
    std::abort();
}

namespace {
// Descriptors are handed out lowest first: one left open raises the lowest free one.
int LowestFreeFd() {
    // Duplicating with a minimum of 0 yields the lowest free number; closing the copy frees it
    // again.
    int probe = fcntl(g_workFd, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) Fail("no descriptor left");
    close(probe);
    return probe;
}
// Walks the folder by the types readdir gives, with no stat per entry: it runs
// after every input.
void CheckFolder(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) Fail("cannot read a folder of the work folder", folder);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        unsigned char type = entry->d_type;
        // Some file systems do not report a type. If lstat fails too, the entry counts as a file
        // left behind.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            type = lstat(path.c_str(), &st) != 0 ? DT_UNKNOWN
                   : S_ISDIR(st.st_mode)         ? DT_DIR
                   : S_ISLNK(st.st_mode)         ? DT_LNK
                                                 : DT_REG;
        }
        if (type == DT_LNK) Fail("a symbolic link was made", path);
        if (type == DT_DIR) {
            // Folders themselves may remain; only files and links inside them fail the check.
            CheckFolder(path);
        } else if (path != g_work + "/Launch.log") {
            Fail("a file was left behind", path);
        }
    }
    closedir(dir);
}
} // namespace

InputCheck::InputCheck(Writes writes) : m_writes(writes), m_lowestFreeFd(LowestFreeFd()) {}

InputCheck::~InputCheck() {
    if (m_writes == Writes::Files) CheckFolder(g_work);

    // If 5 was the lowest free number and is now taken, the probe gives 6 or more, and the link of
    // 5 tells what holds it.
    if (LowestFreeFd() > m_lowestFreeFd) {
        char target[512] = {};
        std::string link = "/proc/self/fd/" + std::to_string(m_lowestFreeFd);
        // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
        if (readlink(link.c_str(), target, sizeof target - 1) < 0) target[0] = '\0';
        Fail("a descriptor was left open", std::to_string(m_lowestFreeFd) + " -> " + target);
    }

    // Keeps the log from growing over a long run. The name is relative, so the current folder must
    // still be the work folder.
    if (++g_inputs % 4096 == 0) unlink("Launch.log");
}

// Passes only text that survives the conversion to wide characters and back byte for byte.
bool IsUtf8(const std::string& text) {
    return WideToUtf8(Utf8ToWide(text)) == text;
}

} // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::Initialize(argc, argv);
    return 0;
}
