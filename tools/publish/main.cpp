// vqpublish: the game operator's tool that builds what the launcher reads from the
// update server. The subcommands register themselves (Subcommand.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/publish/Subcommand.h"
#include "util/Log.h"

namespace {
void PrintUsage(std::FILE* out) {
    std::fprintf(out, "Usage: vqpublish <command> [options] [arguments]\n"
                      "Builds update server trees for the launcher.\n\n"
                      "Commands:\n");
    for (const auto& sub : RegisteredSubcommands())
        std::fprintf(out, "  %-12s %s\n", sub.name.c_str(), sub.summary.c_str());
    std::fprintf(out, "\n\"vqpublish <command> --help\" explains one command.\n");
}
} // namespace

int main(int argc, char** argv) {
    // The launcher's readers log as they read: here to standard error, never into a
    // Launch.log in the operator's current folder.
    SetLogTarget(LogTarget::StandardError);
    if (argc < 2) {
        PrintUsage(stderr);
        return 2;
    }
    std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        if (name == "help" && argc > 2) {
            for (const auto& sub : RegisteredSubcommands()) {
                if (sub.name == argv[2]) {
                    char helpArg[] = "--help";
                    char* subArgv[] = {argv[2], helpArg, nullptr};
                    return sub.run(2, subArgv);
                }
            }
        }
        PrintUsage(stdout);
        return 0;
    }
    for (const auto& sub : RegisteredSubcommands()) {
        if (sub.name == name) return sub.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "vqpublish: unknown command \"%s\"\n\n", name.c_str());
    PrintUsage(stderr);
    return 2;
}
