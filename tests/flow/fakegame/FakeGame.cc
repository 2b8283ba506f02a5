// Stands in for the game and for its runtime installer in the launch tests. Run as
// "vcredist.exe" it writes "vcredist_ran.txt" (and then sleeps for the seconds in
// FAKE_INSTALLER_SECONDS, if set); under any other name it writes "started.txt".
// Each file holds the working folder, then one line per argument.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    const char* self = std::strrchr(argv[0], '/');
    self = self ? self + 1 : argv[0];
    bool installer = std::strcmp(self, "vcredist.exe") == 0;

    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd)) return 3;
    std::FILE* out = std::fopen(installer ? "vcredist_ran.txt" : "started.txt", "w");
    if (!out) return 4;
    std::fprintf(out, "%s\n", cwd);
    for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
    std::fclose(out);

    if (installer) {
        if (const char* seconds = std::getenv("FAKE_INSTALLER_SECONDS")) sleep(static_cast<unsigned>(std::atoi(seconds)));
    }
    return 0;
}
