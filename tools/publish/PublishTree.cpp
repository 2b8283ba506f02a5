// vqpublish tree: a complete update server tree from a list of game folders.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/LauncherImage.h"
#include "tools/publish/PublishPackages.h"
#include "tools/publish/PublishSign.h"
#include "tools/publish/PublishStatement.h"
#include "tools/publish/Subcommand.h"

namespace fs = std::filesystem;

namespace {
const char kName[] = "tree";

void Help() {
    std::printf("Usage: vqpublish tree --out SERVERDIR [options] VERSION=FOLDER [VERSION=FOLDER...]\n"
                "Writes a complete update server tree into SERVERDIR (a new or empty folder) from\n"
                "game folders given oldest first, each with its version text:\n"
                "  InstallVersion/   the install of the newest version (description and packages)\n"
                "  GameVersion/      the repair tree of the newest version (manifest and files)\n"
                "  AutoPatch/        the patch history and one step between each pair of\n"
                "                    consecutive versions\n"
                "  LauncherVersion/  the launcher's self-update tree, with --launcher\n"
                "Every game folder gets its manifest GameInfo.ini naming its version (the input\n"
                "folders are not changed: the tree is built from copies). The result can be served\n"
                "by any static HTTP server; point the launcher's base URLs at its root.\n\n"
                "Options:\n"
                "  --out SERVERDIR           the folder to write (required)\n"
                "  --launcher FOLDER         also publish this launcher folder; its Launcher.exe\n"
                "                            is refused (and nothing written) when its window\n"
                "                            module or skin section does not load\n"
                "  --launcher-version TEXT   the launcher's version (required with --launcher)\n"
                "  --install-version TEXT    publish the install of this given version instead of\n"
                "                            the newest (the launcher then patches it after the\n"
                "                            install)\n"
                "  --scramble                write descriptions and manifests scrambled\n"
                "  --sign KEYFILE            sign every version file, manifest, history and\n"
                "                            description (their .sig beside them), and write\n"
                "                            the freshness statements of the version files\n"
                "                            and the history (.fresh)\n"
                "  --expires-in DAYS         how long the statements hold (default 14;\n"
                "                            \"vqpublish refresh\" renews them)\n"
                "  --after SERVERDIR         the tree being served (its folder): each statement\n"
                "                            gets a serial one above the one served there, or\n"
                "                            keeps it when the file is the same; without it\n"
                "                            the serials come from the clock\n"
                "  --serial N                the serial of the new releases (above the served)\n"
                "  --no-delta                put changed files into patch steps whole\n"
                "  --legacy-encoding cp936   write the names in manifests, descriptions and\n"
                "                            packages in code page 936, for old launchers\n");
}

// Runs another subcommand of this tool in-process with the given arguments.
int RunSubcommand(const std::string& name, std::vector<std::string> args) {
    // Looks the subcommand up by its registered name and calls its run function directly, so its
    // exit code comes back unchanged and its messages go to the same output.
    for (const Subcommand& sub : RegisteredSubcommands()) {
        if (sub.name != name) continue;
        // The name takes the place of argv[0]. It must go in before the pointers are collected,
        // since an insert can move the strings and leave earlier pointers dangling.
        args.insert(args.begin(), name);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        // The closing null follows the convention for argv and is not counted in the argc passed
        // below.
        argv.push_back(nullptr);
        return sub.run(static_cast<int>(args.size()), argv.data());
    }
    std::fprintf(stderr, "vqpublish %s: the subcommand \"%s\" is missing from this build\n", kName, name.c_str());
    return 1;
}

// Names in code page 936 for old launchers, when the tree was asked for them.
bool g_legacy = false;
// "--expires-in DAYS", "--after" and "--serial" for the statements of the files that
// change in place.
std::string g_expiresIn;
// Set by RunTree before the first subcommand runs. One "--serial" goes to every version file and
// the history, so it has to be above the served serial of each one whose bytes changed.
SerialChoice g_serials;

// Options for the subcommands that write files with a freshness statement: "version" and
// "history". Without a key the result is empty, so the expiry and serial options are dropped too,
// as no statement would be written.
std::vector<std::string> SignArgs(const std::string& sign) {
    std::vector<std::string> out;
    if (sign.empty()) return out;
    out = {"--sign", sign};
    if (!g_expiresIn.empty()) out.insert(out.end(), {"--expires-in", g_expiresIn});
    AppendSerialChoice(g_serials, out);
    return out;
}

// Options for the subcommands that write manifests, descriptions and packages. They get the key
// but no expiry or serial. The encoding is added if the caller allows it and the tree was asked
// for it. The options land behind the folder arguments already in args, which the argument parser
// has to accept.
std::vector<std::string> Extra(const std::vector<std::string>& args, bool scramble, const std::string& sign,
                               bool legacy = false) {
    std::vector<std::string> out = args;
    if (legacy && g_legacy) {
        out.push_back("--legacy-encoding");
        out.push_back("cp936");
    }
    if (scramble) out.push_back("--scramble");
    if (!sign.empty()) {
        out.push_back("--sign");
        out.push_back(sign);
    }
    return out;
}

bool CopyFolder(const fs::path& from, const fs::path& to, std::string& error) {
    std::error_code ec;
    fs::create_directories(to, ec);
    // The copy runs if the folder could be made, so ec still holds the first failure when the
    // message is built.
    if (!ec) fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) error = "cannot copy \"" + from.string() + "\" to \"" + to.string() + "\": " + ec.message();
    return !ec;
}

struct GameInput {
    std::string version;
    fs::path folder;
};

// Publishes one folder as a repair-style tree: <tree>/version and
// <tree>/<prefix><version>/ with the files and their manifest.
int PublishRepairTree(const fs::path& out, const std::string& tree, const std::string& prefix,
                      const std::string& version, const fs::path& source, bool scramble, const std::string& sign) {
    // For tree "GameVersion", prefix "Game_" and version "1.2" this is out/GameVersion/Game_1.2,
    // with the version file at out/GameVersion/version.
    const fs::path folder = out / tree / (prefix + version);
    std::string error;
    if (!CopyFolder(source, folder, error)) return PublishError(kName, error);
    // The copy's own manifest is written fresh for this version.
    std::error_code ec;
    // A staged game copy brings the plain, unsigned manifest from StageGames; the one written next
    // follows the scramble and sign choices of this tree. A file that is not there is no error, so
    // ec is not looked at.
    fs::remove(folder / "GameInfo.ini", ec);
    fs::remove(folder / "GameInfo.ini.sig", ec);
    int rc = RunSubcommand("manifest", Extra({"--version", version, folder.string()}, scramble, sign, true));
    if (rc != 0) return rc;
    std::vector<std::string> versionArgs = SignArgs(sign);
    versionArgs.push_back(version);
    versionArgs.push_back((out / tree / "version").string());
    // The version file comes last: it names the folder, so it is written once the files and their
    // manifest are in place.
    return RunSubcommand("version", versionArgs);
}

// The launcher folder must hold a Launcher.exe whose window loads: one that does not
// would pass its MD5, be installed by every player's self-update and show nothing.
int CheckLauncherFolder(const fs::path& folder) {
    const fs::path exe = folder / kLauncherExecutableName;
    std::error_code ec;
    if (!fs::is_regular_file(exe, ec))
        return PublishError(kName, "\"" + folder.string() + "\" holds no " + kLauncherExecutableName);
    // A file that is not ELF passes with a warning, since the check below is meant for ELF
    // executables. A missing file, by contrast, has already ended the run.
    if (!IsElfFile(exe.string())) {
        std::fprintf(stderr, "vqpublish %s: warning: %s is not an ELF executable: its window is not checked\n", kName,
                     exe.string().c_str());
        return 0;
    }
    const std::string why = CheckLauncherExecutable(exe.string());
    if (!why.empty())
        return PublishError(kName, "bad launcher " + exe.string() + ": " + why + " (its window would never show)");
    return 0;
}

// Empties the output folder unless the tree was written whole: a tree cut short by
// an error must not be served. The folder was empty or new.
struct PartialTree {
    // RunTree creates this object after it has made sure that the folder is new or empty, so what
    // the destructor removes was put there during the run. The folder itself stays. Any return
    // before done is set triggers it, which is why the error paths in RunTree need no clean-up of
    // their own.
    fs::path out;
    bool done = false;
    ~PartialTree() {
        std::error_code ec;
        if (done || out.empty()) return;
        for (const auto& entry : fs::directory_iterator(out, ec)) fs::remove_all(entry.path(), ec);
    }
};

// The VERSION=FOLDER arguments, in order; 0, or the exit code of the error printed.
int ReadGames(const std::vector<std::string>& items, std::vector<GameInput>& games) {
    for (const std::string& item : items) {
        const std::size_t eq = item.find('=');
        // The first "=" splits the item, so a folder may contain more of them: "1.2=/games/a=b"
        // gives version 1.2 and folder /games/a=b. An empty version or an empty folder is refused.
        if (eq == std::string::npos || eq == 0 || eq + 1 == item.size())
            return PublishError(kName, "\"" + item + "\" is not VERSION=FOLDER");
        GameInput in{item.substr(0, eq), fs::path(item.substr(eq + 1))};
        if (!PublishVersionOk(in.version))
            return PublishError(kName, "\"" + in.version + "\" cannot be a version text");
        // Versions become folder names and the ends of patch steps, so two equal ones would
        // collide in the tree.
        for (const GameInput& other : games)
            if (other.version == in.version) return PublishError(kName, "version \"" + in.version + "\" given twice");
        if (!fs::is_directory(in.folder)) return PublishError(kName, "\"" + in.folder.string() + "\" is not a folder");
        games.push_back(in);
    }
    return 0;
}

// Copies of the game folders below staging, each with the manifest of its version.
int StageGames(const std::vector<GameInput>& games, const fs::path& staging, std::vector<fs::path>& copies) {
    std::error_code ec;
    std::string error;
    for (std::size_t i = 0; i < games.size(); ++i) {
        // The folder is named by position, so the first game goes to staging/0 and the second to
        // staging/1.
        const fs::path copy = staging / std::to_string(i);
        if (!CopyFolder(games[i].folder, copy, error)) return PublishError(kName, error);
        fs::remove(copy / "GameInfo.ini", ec);
        fs::remove(copy / "GameInfo.ini.sig", ec);
        // These copies are working input for the later steps, so their manifests are neither
        // scrambled nor signed here. The encoding is passed on, as it decides how the names in the
        // manifest are written.
        int rc = RunSubcommand("manifest", Extra({"--version", games[i].version, copy.string()}, false, "", true));
        if (rc != 0) return rc;
        copies.push_back(copy);
    }
    return 0;
}

// The full install of one version and the version file that names it.
int PublishInstallPage(const fs::path& out, const GameInput& installed, const fs::path& copy, const std::string& sign) {
    // The page folder carries the version, and the version file beside it is written after the
    // install has succeeded, so it does not name a page that failed.
    const fs::path page = out / "InstallVersion" / ("InstallPage_" + installed.version);
    int rc = RunSubcommand(
        "install", Extra({"--version", installed.version, "--out", page.string(), copy.string()}, false, sign, true));
    if (rc != 0) return rc;
    std::vector<std::string> versionArgs = SignArgs(sign);
    versionArgs.push_back(installed.version);
    versionArgs.push_back((out / "InstallVersion" / "version").string());
    return RunSubcommand("version", versionArgs);
}

// One patch step between each pair of consecutive versions, and the history that
// chains them and names the newest version.
int PublishPatchChain(const fs::path& out, const std::vector<GameInput>& games, const std::vector<fs::path>& copies,
                      bool scramble, bool noDelta, const std::string& sign) {
    // For versions 1.0, 1.1 and 1.2 the history gets "--now 1.2 --step 1.0:1.1 --step 1.1:1.2",
    // and the steps go to AutoPatch_1.0_1.1 and AutoPatch_1.1_1.2.
    std::vector<std::string> historyArgs = {"--out", (out / "AutoPatch" / "AutoPatch.ini").string(), "--now",
                                            games.back().version};
    std::error_code ec;
    // With a single version the loop below makes no step, yet the history is still written and
    // needs this folder.
    fs::create_directories(out / "AutoPatch", ec);
    // Written as i + 1 < size, so a list of one gives no step and the unsigned size is never
    // reduced below zero.
    for (std::size_t i = 0; i + 1 < games.size(); ++i) {
        const std::string& from = games[i].version;
        const std::string& to = games[i + 1].version;
        const fs::path step = out / "AutoPatch" / ("AutoPatch_" + from + "_" + to);
        std::vector<std::string> patchArgs = {"--from", from, "--to", to, "--out", step.string()};
        if (noDelta) patchArgs.push_back("--no-delta");
        // The order counts: the older copy goes first and the newer one second, matching "--from"
        // and "--to".
        patchArgs.push_back(copies[i].string());
        patchArgs.push_back(copies[i + 1].string());
        // A failed step returns before the history is written, so the history lists no step that
        // was not made.
        if (int rc = RunSubcommand("patch", Extra(patchArgs, scramble, sign, true))) return rc;
        historyArgs.push_back("--step");
        historyArgs.push_back(from + ":" + to);
    }
    for (const std::string& a : SignArgs(sign)) historyArgs.push_back(a);
    return RunSubcommand("history", historyArgs);
}

// Checks all options and inputs first, then creates the output folder, stages the games and runs
// the publishing steps in turn. A bad argument therefore leaves the disk untouched, while a later
// failure is undone by the two guard objects, partial and cleanup.
int RunTree(int argc, char** argv) {
    PublishArgs args(argc, argv,
                     {"out", "launcher", "launcher-version", "sign", "install-version", "legacy-encoding", "expires-in",
                      "after", "serial"},
                     {"scramble", "no-delta"});
    if (auto done = HelpOrBadLine(args, kName, Help)) return *done;
    const std::string outText = args.Value("out");
    if (outText.empty()) return PublishError(kName, "--out SERVERDIR is required (see --help)");
    if (args.Positional().empty()) return PublishError(kName, "name at least one VERSION=FOLDER (see --help)");
    if (args.Has("legacy-encoding") && args.Value("legacy-encoding") != "cp936")
        return PublishError(kName, "--legacy-encoding knows only cp936");
    g_legacy = args.Has("legacy-encoding");
    g_expiresIn = args.Value("expires-in");
    int days = 0;
    std::string error;
    // The number of days is not used here. Parsing it now refuses a bad value before any work
    // starts; the subcommands receive the text and parse it again.
    if (!ParseExpiresIn(args.Has("expires-in"), g_expiresIn, days, error) || !ParseSerialChoice(args, g_serials, error))
        return PublishError(kName, error);
    const bool scramble = args.Has("scramble");
    const std::string sign = args.Value("sign");
    const std::string launcher = args.Value("launcher");
    const std::string launcherVersion = args.Value("launcher-version");
    // The version is needed if a launcher is given; "--launcher-version" alone has no effect.
    if (!launcher.empty() && !PublishVersionOk(launcherVersion))
        return PublishError(kName, "--launcher needs a usable --launcher-version");

    std::vector<GameInput> games;
    if (int rc = ReadGames(args.Positional(), games)) return rc;
    if (!launcher.empty() && !fs::is_directory(launcher))
        return PublishError(kName, "\"" + launcher + "\" is not a folder");
    if (!launcher.empty())
        if (int rc = CheckLauncherFolder(launcher)) return rc;
    // The full install is of the newest version unless another one was asked for.
    std::size_t installIndex = games.size() - 1;
    if (args.Has("install-version")) {
        const std::string wanted = args.Value("install-version");
        std::size_t i = 0;
        while (i < games.size() && games[i].version != wanted) ++i;
        // The search ran off the end, so no given version equals the wanted one. The comparison is
        // by exact text.
        if (i == games.size())
            return PublishError(kName, "--install-version \"" + wanted + "\" is not one of the given versions");
        installIndex = i;
    }

    const fs::path out(outText);
    std::error_code ec;
    // An existing path is accepted if it is an empty folder. The guard below relies on this, as it
    // deletes whatever it finds in there.
    if (fs::exists(out, ec) && !(fs::is_directory(out, ec) && fs::is_empty(out, ec)))
        return PublishError(kName, "\"" + outText + "\" exists and is not an empty folder");
    fs::create_directories(out, ec);
    if (ec) return PublishError(kName, "cannot create \"" + outText + "\": " + ec.message());
    // Placed after the checks above: an earlier return must not empty a folder that held something
    // before the run.
    PartialTree partial{out};

    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place with the name it created.
    char stagingTemplate[] = "/tmp/vqpublish-tree-XXXXXX";
    if (!::mkdtemp(stagingTemplate)) return PublishError(kName, "cannot create a staging folder");
    const fs::path staging(stagingTemplate);
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } cleanup{staging};

    std::vector<fs::path> copies;
    if (int rc = StageGames(games, staging, copies)) return rc;
    const GameInput& newest = games.back();
    // May be an older version than the newest, while the repair tree and the history below are for
    // the newest one.
    if (int rc = PublishInstallPage(out, games[installIndex], copies[installIndex], sign)) return rc;
    // The repair tree of the newest version.
    if (int rc = PublishRepairTree(out, "GameVersion", "Game_", newest.version, copies.back(), scramble, sign))
        return rc;
    if (int rc = PublishPatchChain(out, games, copies, scramble, args.Has("no-delta"), sign)) return rc;
    if (!launcher.empty()) {
        // The launcher folder is not staged, since PublishRepairTree makes its own copy and
        // changes just that.
        if (int rc = PublishRepairTree(out, "LauncherVersion", "Launcher_", launcherVersion, launcher, scramble, sign))
            return rc;
    }
    // Set after the last step that can fail; from here on the destructor leaves the tree alone.
    partial.done = true;
    // Two versions make one step and print "1 patch step"; one version prints "0 patch steps".
    std::printf("vqpublish tree: wrote %s (newest version %s, %zu patch step%s)\n", outText.c_str(),
                newest.version.c_str(), games.size() - 1, games.size() == 2 ? "" : "s");
    return 0;
}

SubcommandRegistration g_tree(kName, "a complete server tree (install, repair, patch steps, history) from game folders",
                              RunTree);
} // namespace
