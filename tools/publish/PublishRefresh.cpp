// vqpublish refresh: new freshness statements for a published tree, so that the
// launchers keep taking it. An operator runs it from a timer, well within the
// statements' lifetime; it writes nothing but the statements and their signatures.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tools/publish/PublishSign.h"
#include "tools/publish/Subcommand.h"

namespace fs = std::filesystem;

namespace {
// The same text goes into the registration and into the error reports, so the name shown in
// messages cannot drift from the one the operator types.
const char kName[] = "refresh";

void Help() {
    std::printf("Usage: vqpublish refresh --sign KEYFILE [--expires-in DAYS] SERVERDIR\n"
                "Writes new freshness statements (FILE.fresh and FILE.fresh.sig) for the files\n"
                "of SERVERDIR that change in place: LauncherVersion/version, GameVersion/version,\n"
                "InstallVersion/version and AutoPatch/AutoPatch.ini, those of them that are there.\n"
                "Each new statement has a larger serial and expires DAYS (default 14) from now;\n"
                "no other file is touched. Launchers with an update key refuse a file whose\n"
                "statement expired more than a day ago: run this from a timer.\n");
}

// Checks the command line before loading the key, and loads the key before the first write, so a
// wrong option or an unreadable key leaves the tree as it was.
int Run(int argc, char** argv) {
    PublishArgs args(argc, argv, {"sign", "expires-in"}, {});
    if (auto done = HelpOrBadLine(args, kName, Help)) return *done;
    if (!args.Has("sign")) return PublishError(kName, "--sign KEYFILE is required");
    if (args.Positional().size() != 1) return PublishError(kName, "give the SERVERDIR (see --help)");
    std::string error, privateKey;
    int days = 0;
    if (!ParseExpiresIn(args.Has("expires-in"), args.Value("expires-in"), days, error))
        return PublishError(kName, error);
    if (!LoadSigningKey(args.Value("sign"), privateKey, error)) return PublishError(kName, error);
    const fs::path root(args.Positional()[0]);
    int count = 0, written = 0;
    const char* const* names = FreshEntryPoints(count);
    for (int i = 0; i < count; ++i) {
        const fs::path file = root / names[i];
        std::error_code ec;
        // A tree need not hold all the entry points, for instance when it was built without a
        // launcher, so an absent one is passed over. With ec given, a failed lookup counts as
        // absent instead of throwing.
        if (!fs::is_regular_file(file, ec)) continue;
        // The statement carries names[i], not the full path, so it does not depend on where the
        // tree is mounted. A failure ends the run, and statements written earlier in the loop
        // stay.
        if (!WriteFreshStatement(privateKey, file.string(), names[i], days, error)) return PublishError(kName, error);
        std::printf("%s%s\n", file.string().c_str(), ".fresh");
        ++written;
    }
    // Makes a mistyped SERVERDIR fail visibly, since the loop alone would skip every name and end
    // quietly.
    if (written == 0) return PublishError(kName, "no version file or patch history in \"" + root.string() + "\"");
    return 0;
}

SubcommandRegistration g_refresh(kName, "renew the freshness statements of a published tree", Run);
} // namespace
