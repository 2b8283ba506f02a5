// Stands in for the game and for its runtime installer in the launch tests. Run as
// "vcredist.exe" it writes "vcredist_ran.txt" (and then sleeps for the seconds in
// FAKE_INSTALLER_SECONDS, if set); under any other name it writes "started.txt".
// Each file holds the working folder, then one line per argument.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

int main(int argc, char** argv) {
    const char* self = argv[0];
    for (const char* c = argv[0]; *c; ++c)
        if (*c == '/' || *c == '\\') self = c + 1;
    bool installer = std::strcmp(self, "vcredist.exe") == 0;

    std::error_code ec;
    const std::string cwd = std::filesystem::current_path(ec).string();
    if (ec) return 3;
    std::FILE* out = std::fopen(installer ? "vcredist_ran.txt" : "started.txt", "w");
    if (!out) return 4;
    std::fprintf(out, "%s\n", cwd.c_str());
    for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);

    if (installer) {
        if (const char* seconds = std::getenv("FAKE_INSTALLER_SECONDS"))
            std::this_thread::sleep_for(std::chrono::seconds(std::atoi(seconds)));
    }
    return 0;
}
