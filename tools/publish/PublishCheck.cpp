// vqpublish check: walks a published server tree over HTTP the way the launcher
// does, with the launcher's own readers, and reports every file that would stop it.
// The options and the summary; the walk is in PublishCheckWalk.cpp.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "download/CurlGlobal.h"
#include "procedure/ServerConfig.h"
#include "signature/Freshness.h"
#include "signature/UpdateSignature.h"
#include "tools/publish/PublishCheckWalk.h"
#include "tools/publish/PublishSign.h"
#include "tools/publish/Subcommand.h"
#include "util/StringUtil.h"

namespace fs = std::filesystem;

namespace {
using namespace publish_check;

// Reads the check's command line, prepares a temporary folder and libcurl, drives one Checker over
// the tree and turns its counts into a summary line and an exit code. Bad options end in Usage
// with 2 before anything is fetched. The tree steps come first: they fetch version files,
// manifests and descriptions one after another and queue the files those list, and RunFileJobs
// then fetches the queue in parallel. The versions found in the repair and install trees are
// handed on to the patch step, which holds them against the history.
const char kName[] = "check";
// The whole check's time limit unless --timeout says otherwise.
constexpr long kDefaultTimeLimit = 3600;
// Beyond any check's length, and far inside what the clock can count.
constexpr long kLongestTimeLimit = 1000000000;

// The numbers are filled in from the constants the code itself uses, in the order of the
// placeholders: speed floor, its time, the default time limit, and the floor's time again. A new
// placeholder needs its argument at the same place in that order.
void Help() {
    std::printf("Usage: vqpublish check [options] URL\n"
                "Walks the server tree at URL (the base URL the launcher is given) as the launcher\n"
                "would and reports everything that would make an update, install or repair fail:\n"
                "  the launcher's and the game's version files and manifests, every file a\n"
                "  manifest lists (size and MD5), the install description and its packages, the\n"
                "  patch history, every step's description and packages, and that the chain of\n"
                "  steps reaches the newest version from every version it names; and that the\n"
                "  launcher's Launcher.exe (fetched whatever --sample chose) carries a window\n"
                "  module and a skin that load: read, never run (\"bad launcher\").\n"
                "With a key, also the freshness statement beside each file that changes in place\n"
                "  (the three version files and the patch history): missing, badly signed, for\n"
                "  another file or other bytes, rolled back or expired is a problem; one that\n"
                "  expires within 3 days is a warning.\n"
                "Prints one line per problem or warning (what, which URL, expected and found) and\n"
                "a summary.\n"
                "Files are fetched into a temporary folder that is removed at the end, with the\n"
                "launcher's URLs and low-speed floor: a fetch slower than %ld bytes a second for\n"
                "%ld seconds on end fails. When the time limit is reached the check stops and\n"
                "reports the fetches it did not finish.\n"
                "Exit code: 0 when the tree is clean (warnings allowed), 1 when a problem was\n"
                "found, 2 on a usage error.\n\n"
                "Options:\n"
                "  --key PUBLIC_KEY   also demand every signature the launcher would demand with\n"
                "                     this public key built in (a key file or 64 hex digits),\n"
                "                     and the freshness statements\n"
                "  --min-serial FILE=N\n"
                "                     with --key: the statement of FILE (LauncherVersion/version,\n"
                "                     GameVersion/version, InstallVersion/version or\n"
                "                     AutoPatch/AutoPatch.ini) must have a serial of at least N,\n"
                "                     e.g. the one last published; a lower one was rolled back\n"
                "                     (repeatable)\n"
                "  --sample N         check N files of each manifest, chosen at random, instead of\n"
                "                     all of them\n"
                "  --no-launcher      the tree has no launcher self-update (LauncherVersion/)\n"
                "  --timeout SECONDS  the time limit of the whole check (default %ld)\n"
                "  --low-speed-time SECONDS\n"
                "                     how long a fetch may stay below the floor (default %ld)\n",
                kDownloadLowSpeedLimit, kDownloadLowSpeedTime, kDefaultTimeLimit, kDownloadLowSpeedTime);
}

// Returns the exit code so that a caller can report and leave in one statement. The message goes
// to standard error, which keeps standard output for findings and the summary.
int Usage(const std::string& message) {
    std::fprintf(stderr, "vqpublish %s: %s (see --help)\n", kName, message.c_str());
    return 2;
}

int RunCheck(int argc, char** argv) {
    PublishArgs args(argc, argv, {"key", "sample", "timeout", "low-speed-time", "min-serial"}, {"no-launcher"});
    if (args.Help()) {
        Help();
        return 0;
    }
    if (!args.Ok()) return Usage(args.Error());
    if (args.Positional().size() != 1) return Usage("name one URL");
    std::string base = args.Positional()[0];
    if (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0) return Usage("the URL must be http or https");
    while (!base.empty() && base.back() == '/') base.pop_back();

    // Stays empty without --key, and an empty key makes the walk leave out signatures and
    // statements.
    std::string key;
    if (args.Has("key")) {
        const std::string given = args.Value("key");
        // The value is tried as a key file first and as hex digits second. The length test refuses
        // hex that converts well but is not a key.
        if (!ReadKeyFile(given, key) && !(HexToBytes(given, key) && key.size() == kEd25519KeyBytes))
            return Usage("--key needs a public key file or 64 hex digits");
    }
    std::map<std::string, std::int64_t> minSerials;
    for (const std::string& given : args.Values("min-serial")) {
        // The last equals sign splits the value: "GameVersion/version=12" gives the file
        // "GameVersion/version" and the serial text "12". Without one the file stays empty and is
        // refused below.
        const std::size_t eq = given.rfind('=');
        std::int64_t serial = 0;
        const std::string file = eq == std::string::npos ? std::string() : given.substr(0, eq);
        // The name is taken only when FreshEntryPointOf gives it back unchanged, since the walk
        // later looks the serial up by the exact name.
        if (file.empty() || FreshEntryPointOf(file) != file || !ParseFreshSerial(given.substr(eq + 1), serial))
            return Usage("--min-serial needs FILE=N: LauncherVersion/version, GameVersion/version, "
                         "InstallVersion/version or AutoPatch/AutoPatch.ini, and a serial of 1 to 2^63-1");
        // When a file is given twice, the later serial replaces the earlier one.
        minSerials[file] = serial;
    }
    if (!minSerials.empty() && key.empty()) return Usage("--min-serial needs --key: statements are checked with it");
    // A negative count means no sampling. 0 is a valid choice: of the manifests' files it leaves
    // only the launcher's executable.
    long sample = -1;
    if (args.Has("sample")) {
        const std::string text = args.Value("sample");
        char* end = nullptr;
        sample = std::strtol(text.c_str(), &end, 10);
        // Text left over after the digits refuses the value, so "12x" is an error and not 12.
        if (text.empty() || *end != '\0' || sample < 0) return Usage("--sample needs a count of files");
    }
    long timeLimit = kDefaultTimeLimit;
    FetchLimits limits;
    // Both options are parsed alike, so each is paired with the variable it sets; an option that
    // was not given leaves its default there.
    for (auto [option, value] : {std::pair{"timeout", &timeLimit}, std::pair{"low-speed-time", &limits.lowSpeedTime}}) {
        if (!args.Has(option)) continue;
        const std::string text = args.Value(option);
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
        // refuse a good number.
        errno = 0;
        *value = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || *value <= 0 || errno == ERANGE)
            return Usage(std::string("--") + option + " needs a number of seconds");
    }
    // Counted from here: the whole walk, every fetch included.
    limits.deadline = Clock::now() + std::chrono::seconds(std::min(timeLimit, kLongestTimeLimit));

    // An empty TMPDIR counts as unset; otherwise the folder would be created in the root
    // directory.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tempTemplate = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/vqpublish-check-XXXXXX";
    // mkdtemp writes the real name over the X characters in place, so the string must be writable
    // and names the created folder from here on.
    if (!::mkdtemp(tempTemplate.data())) return PublishError(kName, "cannot create a temporary folder");
    // Removes the folder on every return below. It is built before the Checker and so destroyed
    // after it, and the error code keeps the destructor from throwing.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } cleanup{tempTemplate.c_str()};
    // Done once here, while the process has not yet started the threads of RunFileJobs.
    if (!CurlGlobalInit()) return PublishError(kName, "cannot start libcurl");

    Checker checker(base, key, cleanup.p, sample, limits, timeLimit, minSerials);
    if (!args.Has("no-launcher")) checker.CheckRepairTree(SELF_PATCH_VERSION_SUFFIX, SELF_PATCH_FOLDER_SUFFIX, nullptr);
    // repairVersion stays empty when the version file could not be read, and CheckPatches then
    // skips the comparison with the history.
    std::string repairVersion, installVersion;
    checker.CheckRepairTree(GAME_REPAIR_VERSION_SUFFIX, GAME_REPAIR_FOLDER_SUFFIX, &repairVersion);
    checker.CheckInstall(&installVersion);
    checker.CheckPatches({installVersion}, repairVersion);
    checker.RunFileJobs();
    // Has to come after RunFileJobs, whose workers still add to the count of fetches not started.
    checker.ReportUnstarted();
    CurlGlobalCleanup();

    const int problems = checker.Problems(), warnings = checker.Warnings();
    std::printf("vqpublish check: %s: %d problem%s, %d warning%s; %lld files checked (%lld bytes)\n", base.c_str(),
                problems, problems == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s",
                static_cast<long long>(checker.FilesChecked()), static_cast<long long>(checker.BytesChecked()));
    // Warnings are counted in the summary but do not change the exit code.
    return problems == 0 ? 0 : 1;
}

SubcommandRegistration g_check(kName, "checks a published server tree over HTTP as the launcher reads it", RunCheck);
} // namespace
