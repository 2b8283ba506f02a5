// vqpublish install: the install description and packages of a whole game folder.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/publish/PublishPackages.h"
#include "tools/publish/PublishSign.h"
#include "tools/publish/Subcommand.h"

namespace fs = std::filesystem;

namespace {
// Turns a finished game folder into ZIP packages and the description that lists them. Run first
// settles everything that can be refused cheaply: the options, the signing key, the version named
// in the folder's own GameInfo.ini and the place of the output folder. Each file that is not empty
// then becomes a PackageItem, WritePackages packs the items and fills the package list, and
// DescriptionText builds the description from that list. The description is written after the
// packages, so a failure while packing never puts out a new description.
const char kName[] = "install";

void Help() {
    std::printf("Usage: vqpublish install --version TEXT --out PAGEFOLDER [options] GAME\n"
                "Writes the full install of game folder GAME into PAGEFOLDER, the server's\n"
                "InstallVersion/InstallPage_TEXT: the description intallinfo_TEXT.ini and the ZIP\n"
                "packages it lists, which the launcher unpacks into the game folder as they are.\n"
                "GAME needs its GameInfo.ini (\"vqpublish manifest\") naming version TEXT; it is\n"
                "packed last. The description stays plain text: the launcher reads its package\n"
                "list before anything could unscramble it. Empty files cannot be carried (the\n"
                "launcher creates no file for an empty entry); they are reported.\n\n"
                "Options:\n"
                "  --version TEXT          version of GAME (required)\n"
                "  --out FOLDER            the folder to write (required; created)\n"
                "  --package-size BYTES    file bytes per package (default 256M; K, M, G allowed)\n"
                "  --sign KEYFILE          also write the description's .sig with this private key\n"
                "  --legacy-encoding cp936 write the names in code page 936, for old launchers\n");
}

int Run(int argc, char** argv) {
    PublishArgs args(argc, argv, {"version", "out", "package-size", "sign", "legacy-encoding"}, {});
    // A negative result means go on; zero or more is the exit code to return at once.
    if (int code = StartPublishing(args, kName, Help); code >= 0) return code;
    if (args.Positional().size() != 1) return PublishError(kName, "give exactly one GAME folder (see --help)");
    for (const char* required : {"version", "out"})
        if (!args.Has(required)) return PublishError(kName, std::string("--") + required + " is required");
    const std::string version = args.Value("version");
    if (!PublishVersionOk(version))
        return PublishError(kName, "version \"" + version +
                                       "\" must be 1 to 63 bytes without blanks, control characters, #, /, \\, , or =");
    // Keeps its built-in package size unless --package-size replaces it.
    PackageLimits limits;
    if (args.Has("package-size") && !ParseByteCount(args.Value("package-size"), limits.maxBytes))
        return PublishError(kName, "--package-size needs a byte count such as 256M");
    std::string error, privateKey;
    if (args.Has("sign") && !LoadSigningKey(args.Value("sign"), privateKey, error)) return PublishError(kName, error);

    std::error_code ec;
    // Both folders are made absolute and normalized because the test further down compares them as
    // text; a "." or ".." left in either would mislead it.
    const std::string gameDir = fs::absolute(args.Positional()[0], ec).lexically_normal().string();
    const std::string outDir = fs::absolute(args.Value("out"), ec).lexically_normal().string();
    std::vector<std::string> files;
    if (!ListGameFiles(gameDir, files, error)) return PublishError(kName, error);
    std::string found;
    if (!ReadGameVersion(gameDir, found, error)) return PublishError(kName, error);
    if (found != version)
        return PublishError(kName, "GameInfo.ini of \"" + gameDir + "\" names version \"" + found + "\", not \"" +
                                       version + "\"");
    // For the game folder /srv/game, an output of /srv/game/page gives "page" and is refused, as
    // is the folder itself, which gives "."; /srv/page gives "../page" and passes. Output inside
    // the game folder would be picked up as game files by the next run.
    auto rel = fs::path(outDir).lexically_relative(gameDir);
    if (!rel.empty() && *rel.begin() != "..") return PublishError(kName, "--out must not lie inside the game folder");

    // The manifest last, so an install cut short leaves no manifest behind.
    std::stable_partition(files.begin(), files.end(), [](const std::string& p) { return p != "GameInfo.ini"; });
    std::vector<PackageItem> items;
    int empty = 0;
    for (const std::string& path : files) {
        PackageItem item;
        item.source = NativeBelow(gameDir, path);
        item.bytes = static_cast<std::int64_t>(fs::file_size(item.source, ec));
        // On failure file_size returns the largest unsigned value, which the cast turns into -1,
        // so the error must be tested before bytes is used.
        if (ec) return PublishError(kName, "cannot read \"" + item.source + "\"");
        // Left out with a warning instead of stopping the run; the count only feeds the summary
        // line.
        if (item.bytes == 0) {
            std::fprintf(stderr, "vqpublish install: warning: \"%s\" is empty and cannot be installed from a package\n",
                         path.c_str());
            ++empty;
            continue;
        }
        item.entryName = path;
        std::replace(item.entryName.begin(), item.entryName.end(), '\\', '/');
        item.line = path;
        // Items keep the order of files, which is what holds GameInfo.ini at the end.
        items.push_back(std::move(item));
    }

    fs::create_directories(outDir, ec);
    std::vector<WrittenPackage> packages;
    if (!WritePackages(outDir, "install_", items, limits, packages, error)) return PublishError(kName, error);
    const std::string description = (fs::path(outDir) / ("intallinfo_" + version + ".ini")).string();
    std::string descriptionText;
    // Encoding happens in memory, so a failure returns before the description file is touched.
    if (!EncodeTreeText(DescriptionText("", version, packages, false), descriptionText, error))
        return PublishError(kName, error);
    if (!WriteFileAtomically(description, descriptionText, 0644, error)) return PublishError(kName, error);
    // The file name carries the version, so this takes a plain signature with no expiry, unlike
    // the history, which changes in place.
    if (args.Has("sign") && !SignFileWithKey(privateKey, description, error)) return PublishError(kName, error);
    std::printf("%s: version %s, %zu files in %zu packages%s%s\n", description.c_str(), version.c_str(), items.size(),
                packages.size(), empty ? ", empty files left out" : "", args.Has("sign") ? ", signed" : "");
    return 0;
}

SubcommandRegistration g_install(kName, "write the install description and packages of a game folder", Run);
} // namespace
