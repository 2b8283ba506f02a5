// vqpublish manifest: writes the GameInfo.ini that lists every file of a folder.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "checksum/VqChecksum.h"
#include "patch/UnCypt.h"
#include "tools/publish/PublishPackages.h"
#include "tools/publish/PublishSign.h"
#include "tools/publish/Subcommand.h"
#include "util/PathSafety.h"

namespace fs = std::filesystem;

namespace {
// Walks a folder, hashes the files it finds and writes them as an INI manifest, which can then be
// scrambled and signed. ListFiles collects paths and sizes, Run sorts them and matches the
// --check-flag options against them, and ManifestText adds the digests. These two helpers print
// their own error and return its exit code, so Run just passes on anything but 0. Paths are
// compared in their backslash form throughout. The closing order is fixed: encode, write,
// scramble, sign, because the signature must cover the final bytes.
const char kName[] = "manifest";

void Help() {
    std::printf("Usage: vqpublish manifest --version TEXT [options] FOLDER\n"
                "Writes the manifest GameInfo.ini of FOLDER: its version and, for every file below\n"
                "it, the path relative to FOLDER, MD5, CRC-32, size and check flag. A GameInfo.ini\n"
                "(and its .sig) directly in FOLDER is not listed.\n\n"
                "Options:\n"
                "  --version TEXT        version of the installation (required)\n"
                "  --out PATH            where to write it (default FOLDER/GameInfo.ini)\n"
                "  --check N             check flag of every file (default 1)\n"
                "  --check-flag PATH=N   check flag N for one file (relative path, / or \\),\n"
                "                        repeatable\n"
                "  --scramble            write the manifest scrambled\n"
                "  --sign KEYFILE        also write PATH.sig with this private key\n"
                "  --legacy-encoding cp936  write the paths in code page 936, for old launchers\n");
}

// Accepts a decimal number only if the whole text is used up: "-5" passes, "12x" does not. Empty
// text needs its own test, since strtoll would read it as 0. A number too big for long long comes
// back as that type's limit and so fails the int range test. value is left alone on failure.
bool ParseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<int>(v);
    return true;
}

// Applied both to the listed files and to the paths of --check-flag, so that "data/a.txt" and
// "data\a.txt" name the same entry.
std::string ToManifestPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// A version text must survive the launcher's readers: one INI value, no comment
// marker, no blanks (the version file loses them) and usable as a folder name.
bool VersionTextOk(const std::string& v) {
    if (v.empty()) return false;
    // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative, fall
    // under the blank test and make every non-ASCII version fail.
    for (unsigned char c : v)
        if (c <= ' ' || c == 0x7F || c == '#' || c == '/' || c == '\\' || c == ',' || c == '=') return false;
    // These two pass the character test but would name the current or the parent folder.
    return v != "." && v != "..";
}

// One listed file: manifestPath is the backslash path that is written out and compared, nativePath
// the one opened for hashing, and size the byte count found while listing.
struct File {
    std::string manifestPath, nativePath;
    std::uintmax_t size;
};

// Every file below folder but the manifest (out) and its signature; 0, or the exit
// code of the error printed (a link, a special file, a path or size a manifest
// cannot hold).
int ListFiles(const std::string& folder, const std::string& out, std::vector<File>& files) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    if (ec) return PublishError(kName, "cannot list \"" + folder + "\": " + ec.message());
    for (; it != end; it.increment(ec)) {
        if (ec) return PublishError(kName, "cannot list \"" + folder + "\": " + ec.message());
        const fs::directory_entry& entry = *it;
        // Must come before the directory test, which follows links: a link to a folder would
        // otherwise be skipped without a word.
        if (entry.is_symlink(ec)) {
            return PublishError(kName, "\"" + entry.path().string() +
                                           "\" is a symbolic link; copy the file into the folder instead");
        }
        // Folders get no entry of their own, so an empty one leaves no trace in the manifest.
        if (entry.is_directory(ec)) continue;
        // The generic form uses forward slashes, so a backslash found in rel below is a real
        // character of the file's name and not a separator.
        std::string rel = fs::relative(entry.path(), folder, ec).generic_string();
        if (ec) return PublishError(kName, "cannot list \"" + entry.path().string() + "\"");
        // Matches at the top level only; a GameInfo.ini in a subfolder is listed like any other
        // file. It applies even when --out points elsewhere.
        if (rel == "GameInfo.ini" || rel == "GameInfo.ini.sig") continue;
        // Catches an output inside the folder under another name, however its path is spelled.
        // When the output does not exist yet, equivalent returns false and the file is listed as
        // usual.
        if (fs::equivalent(entry.path(), out, ec) || fs::equivalent(entry.path(), out + ".sig", ec)) continue;
        if (!entry.is_regular_file(ec))
            return PublishError(kName, "\"" + entry.path().string() + "\" is not a regular file");
        // The comma separates the fields of an entry, so "a,b.txt" would shift the digests and the
        // size by one; a backslash would turn into a folder separator.
        if (rel.find_first_of(",#\\\r\n") != std::string::npos)
            return PublishError(kName, "\"" + rel + "\": a listed path cannot hold , # \\ or a line break");
        std::string manifestPath = ToManifestPath(rel);
        if (!IsSafeRelativePath(manifestPath))
            return PublishError(kName, "\"" + rel + "\" is not a safe relative path");
        // 2147483647 bytes is the largest size accepted; one byte more is refused.
        std::uintmax_t size = entry.file_size(ec);
        if (ec || size > static_cast<std::uintmax_t>(INT32_MAX))
            return PublishError(kName, "\"" + rel + "\" is larger than the 2 GiB a manifest can describe");
        files.push_back({manifestPath, entry.path().string(), size});
    }
    return 0;
}

// The manifest's INI text of the sorted files; 0, or the exit code of the error printed.
int ManifestText(const std::string& version, const std::vector<File>& files, const std::map<std::string, int>& flags,
                 int defaultCheck, std::string& text) {
    // FileCount and the entry numbers come from the same list, so the entries run from File0 to
    // FileCount-1 without gaps.
    text = "[Version]\r\nVersion=" + version + "\r\n[FileList]\r\nFileCount=" + std::to_string(files.size()) + "\r\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string md5, crc;
        // Each digest reads the file on its own, so every file is read twice; this is where the
        // time goes for a large folder.
        if (!SharedMd5().HexDigestFile(files[i].nativePath, md5) ||
            !SharedCrc().HexDigestFile(files[i].nativePath, crc))
            return PublishError(kName, "cannot read \"" + files[i].nativePath + "\"");
        // A file of 120 bytes without its own flag ends its entry in ",120,1" by default; with
        // --check-flag PATH=0 it ends in ",120,0".
        auto flag = flags.find(files[i].manifestPath);
        text += "File" + std::to_string(i) + "=" + files[i].manifestPath + "," + md5 + "," + crc + "," +
                std::to_string(files[i].size) + "," +
                std::to_string(flag == flags.end() ? defaultCheck : flag->second) + "\r\n";
    }
    return 0;
}

int Run(int argc, char** argv) {
    PublishArgs args(argc, argv, {"version", "out", "check", "check-flag", "sign", "legacy-encoding"}, {"scramble"});
    if (int code = StartPublishing(args, kName, Help); code >= 0) return code;
    if (args.Positional().size() != 1) return PublishError(kName, "give exactly one FOLDER (see --help)");
    const std::string folder = args.Positional()[0];
    const std::string version = args.Value("version");
    if (!args.Has("version")) return PublishError(kName, "--version is required");
    if (!VersionTextOk(version))
        return PublishError(kName, "version \"" + version +
                                       "\" must be non-empty without blanks, control characters, #, /, \\, , or =");
    int defaultCheck = 1;
    if (args.Has("check") && !ParseInt(args.Value("check"), defaultCheck))
        return PublishError(kName, "--check needs a whole number");
    std::map<std::string, int> flags;
    for (const auto& spec : args.Values("check-flag")) {
        // Splits at the last equals sign because a path may contain one: "a=b.txt=0" means flag 0
        // for "a=b.txt". An equals sign at index 0 would leave an empty path.
        auto eq = spec.rfind('=');
        int flag = 0;
        if (eq == std::string::npos || eq == 0 || !ParseInt(spec.substr(eq + 1), flag))
            return PublishError(kName, "--check-flag needs PATH=N, got \"" + spec + "\"");
        // If a path is given twice, the later flag wins.
        flags[ToManifestPath(spec.substr(0, eq))] = flag;
    }

    // A bad key must not leave a manifest behind without its signature.
    std::string privateKey, error;
    if (args.Has("sign") && !LoadSigningKey(args.Value("sign"), privateKey, error)) return PublishError(kName, error);

    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return PublishError(kName, "\"" + folder + "\" is not a folder");
    const std::string out = args.Value("out", (fs::path(folder) / "GameInfo.ini").string());

    std::vector<File> files;
    if (int rc = ListFiles(folder, out, files)) return rc;
    // The order in which a folder is walked is unspecified; sorting makes the numbering, and so
    // the manifest, the same for the same files.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.manifestPath < b.manifestPath; });
    for (const auto& [path, flag] : flags) {
        // A mistyped path would otherwise be ignored silently. Testing it here also comes before
        // the slow hashing.
        bool known = std::any_of(files.begin(), files.end(), [&](const File& f) { return f.manifestPath == path; });
        if (!known) return PublishError(kName, "--check-flag names \"" + path + "\", which is not in the folder");
    }

    std::string text;
    if (int rc = ManifestText(version, files, flags, defaultCheck, text)) return rc;

    std::string encoded;
    if (!EncodeTreeText(text, encoded, error)) return PublishError(kName, error);
    text = encoded;
    if (!WriteFileAtomically(out, text, 0644, error)) return PublishError(kName, error);
    if (args.Has("scramble")) {
        // The size tested is that of the encoded text. 31457280 is 30 MiB, and with the 100 bytes
        // of headroom the largest text accepted is 31457179 bytes.
        if (text.size() + 100 >= 31457280u)
            return PublishError(kName, "the manifest is too large to be scrambled (30 MiB limit)");
        // Reads and writes the same path, so the plain manifest written just above is its input.
        if (!CryptFile(BuildCryptKey(), out, out)) return PublishError(kName, "scrambling " + out + " failed");
    }
    if (args.Has("sign") && !SignFileWithKey(privateKey, out, error)) return PublishError(kName, error);
    std::printf("%s: %zu files, version %s%s%s\n", out.c_str(), files.size(), version.c_str(),
                args.Has("scramble") ? ", scrambled" : "", args.Has("sign") ? ", signed" : "");
    return 0;
}

SubcommandRegistration g_manifest(kName, "write the GameInfo.ini manifest of a folder", Run);
} // namespace
