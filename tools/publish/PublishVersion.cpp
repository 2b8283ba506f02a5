// vqpublish version: the small file that names the newest version of a server tree.
#include <cstdio>
#include <string>

#include "tools/publish/PublishSign.h"
#include "tools/publish/Subcommand.h"

namespace {
// Passed to HelpOrBadLine as a callback, and also reached by "vqpublish help version", for which
// main() calls Run with "--help" as the sole argument.
void Help() {
    std::printf("Usage: vqpublish version [--sign KEYFILE [--expires-in DAYS] [--after SERVERDIR]\n"
                "                         [--serial N]] VERSION FILE\n"
                "Writes the version file FILE holding VERSION (for example\n"
                "LauncherVersion/version or GameVersion/version). The launcher reads at most 63\n"
                "bytes and drops blanks, so VERSION must be shorter and hold none.\n\n"
                "Options:\n"
                "  --sign KEYFILE     also write FILE.sig with this private key and, when FILE\n"
                "                     is a tree's LauncherVersion/, GameVersion/ or\n"
                "                     InstallVersion/version, its freshness statement\n"
                "                     FILE.fresh (statement and signature in one file)\n"
                "  --expires-in DAYS  how long the statement holds (default 14)\n"
                "  --after SERVERDIR  the folder of the tree being served: a new release's\n"
                "                     serial is one above the one served there (and above the\n"
                "                     statement beside FILE); the same bytes keep their serial\n"
                "  --serial N         the new release's serial, above the one served\n");
}

// Arguments are checked and the key is loaded before PublishFileBytes is called, so a refused
// VERSION, option or key ends the run with 1 before that step.
int Run(int argc, char** argv) {
    PublishArgs args(argc, argv, {"sign", "expires-in", "after", "serial"}, {});
    if (auto done = HelpOrBadLine(args, "version", Help)) return *done;
    if (args.Positional().size() != 2) return PublishError("version", "give VERSION and FILE (see --help)");
    const std::string version = args.Positional()[0], file = args.Positional()[1];
    if (version.empty()) return PublishError("version", "VERSION is empty");
    if (version.size() >= 64) return PublishError("version", "VERSION must be shorter than 64 bytes");
    // The bytes are taken as unsigned: where char is signed, one from 0x80 up would be negative
    // and fail the c <= ' ' test. So 0xC3 (195) passes, while a tab (9) or a space (32) is
    // refused.
    for (unsigned char c : version) {
        if (c <= ' ' || c == 0x7F || c == '/' || c == '\\' || c == '#')
            return PublishError("version", "VERSION cannot hold blanks, control characters, /, \\ or #");
    }
    std::string error, privateKey;
    int days = 0;
    // Value() gives "" for an absent option too, so Has() is passed along to tell the two apart.
    if (!ParseExpiresIn(args.Has("expires-in"), args.Value("expires-in"), days, error))
        return PublishError("version", error);
    SerialChoice choice;
    if (!ParseSerialChoice(args, choice, error)) return PublishError("version", error);
    // Without --sign the key is not loaded and privateKey reaches PublishFileBytes still empty.
    if (args.Has("sign") && !LoadSigningKey(args.Value("sign"), privateKey, error))
        return PublishError("version", error);
    // VERSION goes in as typed, with no newline added here.
    if (!PublishFileBytes(privateKey, file, version, days, choice, error)) return PublishError("version", error);
    std::printf("%s: version %s%s\n", file.c_str(), version.c_str(), args.Has("sign") ? ", signed" : "");
    return 0;
}

// The name is what main() matches against argv[1]: "vqpublish version 1.2 out" calls Run with argc
// 3 and argv[0] "version".
SubcommandRegistration g_version("version", "write a version file", Run);
} // namespace
