// Reads a game file manifest of 100,000 entries with VqVersionRepairInfo and, in the
// same run, with Python's configparser (the peer: a general INI reader that indexes
// its sections). The last line is the launcher's time; the target is under 500 ms.
// Usage: bench_manifest [entries]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patch/VqVersionRepairInfo.h"

// Builds a synthetic manifest in a private temporary folder, times our reader on it in this
// process, then lets a Python child time itself on the same file. Both sides report the median of
// the same number of rounds. The script holds its own clock, so interpreter start-up is not
// counted, and its result comes back through a pipe as one line of text. The folder has to stay
// until the child has ended.
extern char** environ;
namespace fs = std::filesystem;

namespace {
constexpr int kRounds = 5;

double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Sorts a copy, so the caller's list keeps its order. The list must not be empty; five values give
// index 5 / 2 = 2, the third smallest.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs args and returns its standard output (empty on failure).
std::string Capture(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    // The pointers borrow the strings of args, which have to stay alive and unchanged until the
    // spawn returns.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end here; while it stayed open, the read loop below would never
    // see the end of the output.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
        // Waiting comes after the pipe is drained, because a child blocked on a full pipe would
        // never exit.
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return out;
}

// Under python -c, argv[1] is the manifest's path and argv[2] the number of rounds. With no valid
// entries the assert ends the script before it prints, and the peer then counts as not available.
const char kPeer[] = R"(
import configparser, sys, time
times = []
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    c = configparser.ConfigParser(interpolation=None, comment_prefixes=('#',), inline_comment_prefixes=('#',),
                                  strict=False)
    c.optionxform = str
    c.read(sys.argv[1])
    files = c['FileList']
    entries = []
    for i in range(int(files.get('FileCount', '0'))):
        fields = [f for f in files.get('File%d' % i, '').split(',') if f]
        if len(fields) == 5:
            entries.append(fields)
    times.append((time.perf_counter() - t) * 1000)
    assert entries
times.sort()
print('%.3f %d' % (times[len(times) // 2], len(entries)))
)";
} // namespace

int main(int argc, char** argv) {
    const int entries = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string dir = (fs::temp_directory_path() / "vqbench-manifest-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    // The reader's decrypted copy goes to our own temporary folder.
    setenv("TMPDIR", dir.c_str(), 1);
    const std::string path = dir + "/GameInfo.ini";
    {
        std::ofstream out(path, std::ios::binary);
        out << "[Version]\r\nVersion=1.0.0\r\n[FileList]\r\nFileCount=" << entries << "\r\n";
        char line[256];
        for (int i = 0; i < entries; ++i) {
            // The unsigned products wrap, which varies the digits without a random source. Entry 0
            // becomes
            // File0=Data\Pack000\asset_000000.dat,000000005BD1E99500000000FFFFFFFF,00000000,1000,1,
            // which has the five non-empty fields the peer's script demands.
            std::snprintf(line, sizeof line, "File%d=Data\\Pack%03d\\asset_%06d.dat,%08X%08X%08X%08X,%08X,%d,1\r\n", i,
                          i % 500, i, i * 2654435761u, i ^ 0x5bd1e995, i * 40503u, ~i, i * 2246822519u,
                          1000 + i % 100000);
            out << line;
        }
    }

    std::vector<double> ours;
    std::size_t read = 0;
    for (int r = 0; r < kRounds; ++r) {
        // A new object for each round, made before the clock starts, so that no round finds
        // entries already loaded.
        VqVersionRepairInfo info;
        double t = NowMs();
        bool ok = info.InputVerRepairInfoFile(path);
        ours.push_back(NowMs() - t);
        read = info.Entries().size();
        if (!ok || read != static_cast<std::size_t>(entries)) {
            std::fprintf(stderr, "read %zu of %d entries\n", read, entries);
            fs::remove_all(dir);
            return 1;
        }
    }
    const double oursMs = Median(ours);

    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::string peer = Capture({python, "-c", kPeer, path, std::to_string(kRounds)});
    // Stays 0 when the child gave no output, which selects the not-available branch below.
    double peerMs = 0;
    int peerEntries = 0;
    std::sscanf(peer.c_str(), "%lf %d", &peerMs, &peerEntries);
    fs::remove_all(dir);

    std::printf("ours (VqVersionRepairInfo, median of %d): %.1f ms for %zu entries\n", kRounds, oursMs, read);
    if (peerMs > 0) {
        std::printf("peer (python3 configparser, median of %d): %.1f ms for %d entries\n", kRounds, peerMs,
                    peerEntries);
        std::printf("ratio ours/peer: %.2f\n", oursMs / peerMs);
    } else {
        std::printf("peer (python3 configparser): not available\n");
    }
    std::printf("manifest %d entries: %.0f ms\n", entries, oursMs);
    return 0;
}
