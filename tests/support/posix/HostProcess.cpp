// The servers' processes on Linux: children of the test program.
#include "support/HostProcess.h"

#include "platform/Process.h"
#include "support/TestServers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

int StartHostChild(const std::vector<std::string>& argv, const std::string& outputPath) {
    if (argv.empty()) return -1;
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = outputPath.empty() ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                                          : open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input >= 0) close(input);
    if (output >= 0) close(output);
    return rc == 0 ? pid : -1;
}

bool HostChildEnded(int id) {
    int status = 0;
    const pid_t r = waitpid(id, &status, WNOHANG);
    return r == id || (r < 0 && errno == ECHILD);
}

void StopHostChild(int id) {
    if (id <= 0) return;
    kill(id, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (HostChildEnded(id)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(id, SIGKILL);
    int status = 0;
    waitpid(id, &status, 0);
}

int RunHostProgram(const std::vector<std::string>& argv, std::string* out, int timeoutMs) {
    if (argv.empty()) return -1;
    std::string errors;
    return RunProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), &errors, timeoutMs, out);
}
