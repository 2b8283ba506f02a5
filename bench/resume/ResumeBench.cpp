// The bytes a cut download costs. The scripted server serves a package of
// PACKAGE_MIB (default 64) and cuts the connection at 30, 60 and 90 % of its length
// on the first three requests. The download step fetches it (its six attempts with
// resuming), and, as the peer in the same run, the curl program does with
// `--retry 5 --retry-all-errors -C -`. The last line is ours:
// "resume: bytes served / package size X".
// Usage: bench_resume [package-MiB]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "procedure/DownloadService.h"
#include "support/TestServers.h"

extern char** environ;

namespace {

int RunQuiet(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions; // the peer's messages about each cut are not wanted
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char** argv) {
    const std::int64_t mib = argc > 1 ? std::atoll(argv[1]) : 64;
    const std::int64_t size = mib << 20;
    const std::string root = MakeTempDir("vqbench-resume-");
    if (root.empty() || chdir(root.c_str()) != 0) return 1;
    std::string routes;
    for (const char* path : {"/ours.zip", "/peer.zip"}) {
        if (!routes.empty()) routes += ",";
        routes += JsonQuote(path) + R"(: {"mode": "ranges", "etag": "\"b1\"", "cuts": [0.3, 0.6, 0.9], "body_size": )" +
                  std::to_string(size) + "}";
    }
    ScriptedServer server;
    std::string error;
    if (!server.Start("{" + routes + "}", &error)) {
        std::fprintf(stderr, "scripted server: %s\n", error.c_str());
        return 1;
    }
    std::printf("a package of %lld MiB, cut at 30, 60 and 90 %%\n", static_cast<long long>(mib));

    auto t0 = std::chrono::steady_clock::now();
    const int peer = RunQuiet({"curl", "-sS", "--retry", "5", "--retry-all-errors", "--retry-delay", "0", "-C", "-",
                               "-o", root + "/peer.zip", server.Url("/peer.zip")});
    const double peerSeconds = Seconds(t0);
    const double peerRatio = static_cast<double>(server.ServedBytes("/peer.zip")) / static_cast<double>(size);
    std::printf("curl --retry 5 -C -: exit %d, %.2f s, bytes served / package size %.2f\n", peer, peerSeconds,
                peerRatio);

    bool ok = false;
    t0 = std::chrono::steady_clock::now();
    {
        DownloadService downloads;
        ok = downloads.DownloadFile(server.Url("/ours.zip"), "ours.zip", 5, size);
    }
    const double ourSeconds = Seconds(t0);
    const double ratio = static_cast<double>(server.ServedBytes("/ours.zip")) / static_cast<double>(size);
    server.Stop();
    RemoveTree(root);
    if (!ok) {
        std::fprintf(stderr, "the download step did not complete the package\n");
        return 1;
    }
    std::printf("download step: %.2f s\n", ourSeconds);
    std::printf("resume: bytes served / package size %.2f\n", ratio);
    return 0;
}
