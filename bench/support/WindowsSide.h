#pragma once
// The Windows side of a Linux benchmark: the Windows build's program of the same
// benchmark, run under wine (scripts/wine-run) on the same files in the same run, so
// that its time stands beside the Linux program's. `scripts/bench NAME --windows`
// names the Windows build folder in BENCH_WINDOWS_BUILD_DIR; without it there is no
// Windows side. The Windows programs time themselves: wine's start is not counted.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

// Runs args (the program looked up in PATH). Its standard output goes to output when
// given, else away; its standard error goes away when quiet. The exit status, -1 when
// it could not be started or did not exit.
inline int RunProgram(const std::vector<std::string>& args, std::string* output, bool quiet = false) {
    int pipeFds[2] = {-1, -1};
    if (output && pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output) close(pipeFds[1]);
    if (rc != 0) {
        if (output) close(pipeFds[0]);
        return -1;
    }
    if (output) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<std::size_t>(n));
        close(pipeFds[0]);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The Windows build's bench_<name>.exe; empty when no Windows side was asked for.
inline std::string WindowsBenchProgram(const std::string& name) {
    const char* dir = std::getenv("BENCH_WINDOWS_BUILD_DIR");
    if (!dir || !*dir) return "";
    return std::string(dir) + "/bench/bench_" + name + ".exe";
}

// How a Windows program under wine names an absolute Linux path: wine's drive Z: is
// the root of the Linux file system.
inline std::string WindowsPathOf(const std::string& linuxPath) {
    std::string path = "Z:" + linuxPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Runs the Windows program under wine with args; as RunProgram.
inline int RunWindowsProgram(const std::string& program, const std::vector<std::string>& args, std::string* output) {
    std::vector<std::string> all = {VQ_WINE_RUN, program};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, output);
}
