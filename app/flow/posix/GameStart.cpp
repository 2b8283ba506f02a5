// The game's start on Linux: a native game, or a Windows one through wine.
#include <filesystem>
#include <system_error>

#include "app/flow/GameLaunch.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "util/GameRegistry.h"
#include "util/Log.h"
#include "util/StringUtil.h"

namespace {

// The current folder joined with a path of the launcher's form.
std::string InCurrentFolder(const std::string& relative) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::current_path(ec);
    std::filesystem::path path = ToNativePath(relative);
    return ec ? path.string() : (base / path).lexically_normal().string();
}

// The install, the patch and the repair write the game's files as data (packages and
// deltas carry no permission bits), so a native game executable arrives without its
// executable bit. Gives it back before the start; a missing file is left to the start.
void MakeRunnable(const std::string& path) {
    if (!PathExists(path)) return;
    if (!MakeExecutable(path)) {
        VQ_LOG("cannot make %s executable", path.c_str());
    }
}

} // namespace

bool GameNeedsVcRuntime() {
    return GameRunsThroughWine();
}

void RunVcRuntimeInstaller(int waitMs) {
    std::string program = InCurrentFolder("vcredist.exe");
    std::error_code ec;
    std::string folder = std::filesystem::current_path(ec).string();
    int error = 0;
    auto installer = StartProcess(program, {}, ec ? std::string() : folder, &error);
    if (!installer) return; // a missing installer is not the player's problem
    installer->Wait(waitMs);
    // Its exit code decides nothing: the game is started either way.
    (void)installer->ExitCode();
}

bool StartGameProcess(const std::wstring& commandLine, const std::wstring& workingDir, int* error) {
    // The executable is named relative to the launcher's folder, not to the game's
    // working folder, so it is resolved before the child changes folder. The
    // argument text is one word of its own (or none).
    const std::string line = WideToUtf8(commandLine);
    const std::string executable = kGameExecutable;
    std::vector<std::string> args;
    if (line.size() > executable.size() + 1 && line.compare(0, executable.size(), executable) == 0)
        args.push_back(line.substr(executable.size() + 1));
    const std::string program = InCurrentFolder(executable);
    MakeRunnable(program);
    auto game = StartProcess(program, args, InCurrentFolder(WideToUtf8(workingDir)), error);
    return game != nullptr;
}
