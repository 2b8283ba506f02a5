// The demo's game: reports that it was started, from which folder and with which
// arguments, into "started.txt" beside its own executable and on its standard
// output, and ends at once. The launcher starts it as "..\client\QUORVENTIDE.exe".
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "platform/FileIo.h"

namespace {

std::string OwnFolder() {
    char path[4096];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string exe(path, static_cast<std::size_t>(n));
    std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

std::string Report(int argc, char** argv) {
    char cwd[4096] = {};
    if (!::getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    char stamp[32] = {};
    std::time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&now));

    std::string text = "QUORVENTIDE demo game started at " + std::string(stamp) + "\n";
    text += "working folder: " + std::string(cwd) + "\n";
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
    UniqueFile out(std::fopen(file.c_str(), "w"));
    if (!out) {
        std::fprintf(stderr, "QUORVENTIDE demo game: cannot write %s\n", file.c_str());
        return 1;
    }
    std::fputs(text.c_str(), out.get());
    return CloseFile(out) ? 0 : 1;
}
