// The demo's game: reports that it was started, from which folder and with which
// arguments, into "started.txt" beside its own executable and on its standard
// output, and ends at once. The launcher starts it as "..\client\QUORVENTIDE.exe".
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/FileIo.h"
#include "platform/Process.h"

namespace {

// The folder of the running executable; "." when it cannot be known.
std::string OwnFolder() {
    const std::string exe = GetOwnExecutablePath();
    const std::size_t slash = exe.find_last_of("/\\");
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string WorkingFolder() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return {};
    const std::u8string utf8 = cwd.u8string();
    return std::string(utf8.begin(), utf8.end());
}

std::string Report(int argc, char** argv) {
    char stamp[32] = {};
    std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));

    std::string text = "QUORVENTIDE demo game started at " + std::string(stamp) + "\n";
    text += "working folder: " + WorkingFolder() + "\n";
    text += "arguments: " + std::to_string(argc - 1) + "\n";
    for (int i = 1; i < argc; ++i) text += "argument " + std::to_string(i) + ": " + argv[i] + "\n";
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const std::string text = Report(argc, argv);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);

    const std::string file = OwnFolder() + "/started.txt";
    UniqueFile out = OpenStream(file, "w");
    if (!out) {
        std::fprintf(stderr, "QUORVENTIDE demo game: cannot write %s\n", file.c_str());
        return 1;
    }
    std::fputs(text.c_str(), out.get());
    return CloseFile(out) ? 0 : 1;
}
