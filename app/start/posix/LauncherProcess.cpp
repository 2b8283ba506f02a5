#include "app/start/LauncherProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "app/start/LauncherLock.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "util/Log.h"

namespace {

std::string InFolder(const char* name) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::current_path(ec);
    return ec ? std::string("./") + name : (folder / name).string();
}

} // namespace

// The copy inherits a descriptor of the open lock file, so the lock is held without a
// gap from this process to the copy's end. The copy also starts with the raise
// signal blocked, as this process has it, so a raise sent before its first line
// cannot end it.
void StartCopy(bool bRepaire) {
    const std::string program = InFolder(kLauncherCopyName);
    // A copy kept from an earlier start may have lost its executable bit.
    MakeExecutable(program);
    std::vector<std::string> args{program, "-runbin"};
    if (bRepaire) args.push_back("-repaire");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A duplicate without close-on-exec, for the copy only; the process is single-threaded here.
    const int shared = LauncherLockFd() >= 0 ? ::fcntl(LauncherLockFd(), F_DUPFD, 3) : -1;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ) != 0)
        VQ_LOG("the copy could not be started: %s", program.c_str());
    posix_spawnattr_destroy(&attributes);
    if (shared >= 0) ::close(shared);
}

std::unique_ptr<ProcessHandle> StartLauncherFile(const char* name, const std::vector<std::string>& args, int* error) {
    const std::string program = InFolder(name);
    // A self-update puts a new "Launcher.exe" in place as downloaded data, without
    // its executable bit; it must still start.
    MakeExecutable(program);
    return StartProcess(program, args, std::string(), error);
}

void FreeRunningCopyFile() {
    // A running program's file may be replaced here: nothing to do.
}
