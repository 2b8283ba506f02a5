// vqpublish refresh: new freshness statements for a published tree, so that the
// launchers keep taking it. An operator runs it from a timer, well within the
// statements' lifetime; it writes nothing but the statements. It never changes what
// a statement names: a mirror whose content stopped syncing must not vouch for its
// old files under a newer serial than the tree it lags behind.
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "signature/Freshness.h"
#include "tools/publish/PublishSign.h"
#include "tools/publish/PublishStatement.h"
#include "tools/publish/Subcommand.h"

namespace fs = std::filesystem;

namespace {
// The same text goes into the registration and into the error reports, so the name shown in
// messages cannot drift from the one the operator types.
const char kName[] = "refresh";

void Help() {
    std::printf("Usage: vqpublish refresh --sign KEYFILE [--expires-in DAYS] [--new-epoch] SERVERDIR\n"
                "Renews the freshness statements (FILE.fresh) of the files of SERVERDIR that\n"
                "change in place: LauncherVersion/version, GameVersion/version,\n"
                "InstallVersion/version and AutoPatch/AutoPatch.ini, those of them that are there.\n"
                "Each statement keeps its serial, epoch and MD5 and expires DAYS (default 14)\n"
                "from now; no other file is touched. Launchers with an update key refuse a file\n"
                "whose statement expired more than a day ago: run this from a timer.\n"
                "A file whose bytes are no longer those its statement names is refused (the\n"
                "others are renewed): a new release is published with \"vqpublish sign\" or\n"
                "\"vqpublish tree\", which give it a higher serial. A file without a statement\n"
                "gets one as \"vqpublish sign\" would write it.\n\n"
                "  --new-epoch  the emergency step for a serial published too high (launchers\n"
                "               that took it refuse every lower one): every statement gets its\n"
                "               epoch plus one, the time now as its serial and the MD5 of the\n"
                "               file as it is. Launchers take a higher epoch whatever its\n"
                "               serial, and keep the new serial from then on.\n");
}

int Run(int argc, char** argv) {
    PublishArgs args(argc, argv, {"sign", "expires-in"}, {"new-epoch"});
    if (auto done = HelpOrBadLine(args, kName, Help)) return *done;
    if (!args.Has("sign")) return PublishError(kName, "--sign KEYFILE is required");
    if (args.Positional().size() != 1) return PublishError(kName, "give the SERVERDIR (see --help)");
    std::string error, privateKey;
    int days = 0;
    if (!ParseExpiresIn(args.Has("expires-in"), args.Value("expires-in"), days, error))
        return PublishError(kName, error);
    if (!LoadSigningKey(args.Value("sign"), privateKey, error)) return PublishError(kName, error);
    const fs::path root(args.Positional()[0]);
    int count = 0, written = 0, refused = 0;
    const char* const* names = FreshEntryPoints(count);
    for (int i = 0; i < count; ++i) {
        const fs::path file = root / names[i];
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) continue;
        // One file refused leaves the others renewed: they must not expire meanwhile.
        if (!RefreshFreshStatement(privateKey, file.string(), names[i], days, args.Has("new-epoch"), error)) {
            PublishError(kName, error);
            ++refused;
            continue;
        }
        std::printf("%s%s\n", file.string().c_str(), kFreshSuffix);
        ++written;
    }
    if (written + refused == 0)
        return PublishError(kName, "no version file or patch history in \"" + root.string() + "\"");
    return refused == 0 ? 0 : 1;
}

SubcommandRegistration g_refresh(kName, "renew the freshness statements of a published tree", Run);
} // namespace
