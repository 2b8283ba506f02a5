// vqpublish patch: one patch step from an old and a new game folder.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "checksum/VqChecksum.h"
#include "patch/UnCypt.h"
#include "patch/VqPatchInfo.h"
#include "patch/VqPatcher.h"
#include "platform/Process.h"
#include "tools/publish/PublishPackages.h"
#include "tools/publish/PublishSign.h"
#include "tools/publish/Subcommand.h"

namespace fs = std::filesystem;

namespace {
const char kName[] = "patch";
// The length keeps the closing zero byte, which is part of the tag; without it the string would
// end after four characters.
const std::string kCopyTag("VQCP\0", 5);
const std::string kResTag("VQRS\0", 5);

void Help() {
    std::printf("Usage: vqpublish patch --from OLDVER --to NEWVER --out STEPFOLDER [options] OLD NEW\n"
                "Writes the patch step from game folder OLD (version OLDVER) to game folder NEW\n"
                "(version NEWVER) into STEPFOLDER, the server's AutoPatch/AutoPatch_OLDVER_NEWVER:\n"
                "the description patchinfo_OLDVER_NEWVER.ini and the ZIP packages it lists.\n"
                "Both folders need their GameInfo.ini (\"vqpublish manifest\") naming their version.\n"
                "Changed files go in as binary deltas (xdelta3) when those are smaller, else whole;\n"
                "new files whole; removed files are listed for deletion. Large packaged files are\n"
                "stored as LZMA chunk files. The new GameInfo.ini is the last file the launcher\n"
                "puts in place, so a step cut short never names a version it did not finish.\n\n"
                "Options:\n"
                "  --from TEXT             version of OLD (required)\n"
                "  --to TEXT               version of NEW (required)\n"
                "  --out FOLDER            the step folder to write (required; created)\n"
                "  --scramble              write the description scrambled\n"
                "  --package-size BYTES    entry bytes per package (default 256M; K, M, G allowed)\n"
                "  --lzma-threshold BYTES  packaged files larger than this become LZMA chunk files\n"
                "                          (default 64M)\n"
                "  --lzma-chunk BYTES      unpacked bytes per LZMA chunk (default 8M, at most 1G)\n"
                "  --lzma-level N          LZMA preset 0-9 (default 6)\n"
                "  --no-delta              put changed files in whole\n"
                "  --sign KEYFILE          also write the description's .sig with this private key\n"
                "  --legacy-encoding cp936 write the names in code page 936, for old launchers\n");
}

// Appends the rest of in to out (an empty rest is fine, unlike with "<< rdbuf()").
bool CopyRest(std::istream& in, std::ostream& out) {
    char buffer[1 << 16];
    // The last block is usually short and makes read fail, yet gcount still tells how much
    // arrived, so the second test gets it written. A stream already at its end adds nothing and
    // succeeds, which WriteTagged relies on for files shorter than five bytes.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        out.write(buffer, in.gcount());
        if (!out) return false;
    }
    return !in.bad();
}

bool Md5(const std::string& path, std::string& md5) {
    md5.clear();
    return SharedMd5().HexDigestFile(path, md5);
}

// Copies source behind its tags: the copy tag, and the third tag as a guard when
// the content itself begins like a tag the launcher would strip.
bool WriteTagged(const std::string& source, const std::string& target, std::string& error) {
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!in || !out) {
        error = "cannot copy \"" + source + "\" into the staging folder";
        return false;
    }
    char head[5] = {};
    // Peeks at no more than five bytes; start holds just those that arrived and is written back
    // before the rest. Content beginning with "VQRS\0" gets both tags, ten bytes in front, while
    // ordinary content gets five.
    in.read(head, sizeof head);
    const std::string start(head, static_cast<std::size_t>(in.gcount()));
    out << kCopyTag;
    if (start == std::string("VQXD\0", 5) || start == kResTag) out << kResTag;
    out << start;
    if (!CopyRest(in, out) || !out.flush()) {
        error = "cannot write \"" + target + "\"";
        return false;
    }
    return true;
}

// The delta of newPath against oldPath behind its tag, as the launcher reads it.
bool WriteDelta(const std::string& oldPath, const std::string& newPath, const std::string& target, std::string& error) {
    // xdelta3 writes its bare output to a side file, since the tag has to stand before it and is
    // put there in a second step. The option -e encodes, -s names the old file to work from and -f
    // allows overwriting.
    const std::string plain = target + ".vcdiff";
    std::string diagnostics;
    int code = RunProcess("xdelta3", {"-e", "-f", "-s", oldPath, newPath, plain}, &diagnostics);
    if (code != 0) {
        error = "xdelta3 failed (" + std::to_string(code) + ") on \"" + newPath + "\": " + diagnostics;
        return false;
    }
    std::ifstream in(plain, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(kVqxdTag, sizeof kVqxdTag);
    // The flush belongs to the test: a full disk may show only when the buffered bytes are really
    // written.
    if (!in.is_open() || !CopyRest(in, out) || !out.flush()) {
        error = "cannot write \"" + target + "\"";
        return false;
    }
    in = std::ifstream(); // closed before the plain file goes
    fs::remove(plain);
    return true;
}

// Defaults for options left off the command line. Help() prints the same numbers as plain text, so
// change both together.
struct Options {
    std::int64_t packageSize = 256ll << 20;
    std::int64_t lzmaThreshold = 64ll << 20;
    std::int64_t lzmaChunk = 8ll << 20;
    int lzmaLevel = 6;
    bool delta = true;
};

// The packaging options of the command line; false with error on a bad value.
bool ReadOptions(const PublishArgs& args, Options& options, std::string& error) {
    // An absent option is not parsed and keeps its default; a given but empty one fails in
    // ParseByteCount.
    if (args.Has("package-size") && !ParseByteCount(args.Value("package-size"), options.packageSize)) {
        error = "--package-size needs a byte count such as 256M";
        return false;
    }
    if (args.Has("lzma-threshold") && !ParseByteCount(args.Value("lzma-threshold"), options.lzmaThreshold)) {
        error = "--lzma-threshold needs a byte count such as 64M";
        return false;
    }
    // The 1G ceiling keeps the value within the 32 bits to which ToLzmaChunks narrows it. It also
    // bounds memory, as MakeLzmaChunkFile allocates about two and a half times the chunk size.
    if (args.Has("lzma-chunk") &&
        (!ParseByteCount(args.Value("lzma-chunk"), options.lzmaChunk) || options.lzmaChunk > (1ll << 30))) {
        error = "--lzma-chunk needs a byte count of at most 1G";
        return false;
    }
    if (args.Has("lzma-level")) {
        const std::string level = args.Value("lzma-level");
        // Exactly one digit is accepted, so "10" and "06" fail and the subtraction below gives 0
        // to 9.
        if (level.size() != 1 || level[0] < '0' || level[0] > '9') {
            error = "--lzma-level needs a number from 0 to 9";
            return false;
        }
        options.lzmaLevel = level[0] - '0';
    }
    options.delta = !args.Has("no-delta");
    return true;
}

// Both game folders: their files, each naming its version in GameInfo.ini, and the
// output folder outside both.
bool CheckFolders(const std::string& oldDir, const std::string& from, const std::string& newDir, const std::string& to,
                  const std::string& outDir, std::vector<std::string>& oldFiles, std::vector<std::string>& newFiles,
                  std::string& error) {
    if (!ListGameFiles(oldDir, oldFiles, error) || !ListGameFiles(newDir, newFiles, error)) return false;
    for (const auto& [folder, version] : {std::pair{oldDir, from}, std::pair{newDir, to}}) {
        std::string found;
        if (!ReadGameVersion(folder, found, error)) return false;
        // The description and its file name carry from and to, so a folder whose manifest
        // disagrees would be published under the wrong version.
        if (found != version) {
            error = "GameInfo.ini of \"" + folder + "\" names version \"" + found + "\", not \"" + version + "\"";
            return false;
        }
    }
    for (const std::string& folder : {oldDir, newDir}) {
        // Packages written into a game folder would be listed as game files the next time. Against
        // "/srv/old", an output of "/srv/old/step" gives "step" and "/srv/old" itself gives ".",
        // both refused, while "/srv/step" gives "../step" and passes. The comparison is purely
        // textual, so it needs the absolute, normalized paths that Run prepares.
        auto rel = fs::path(outDir).lexically_relative(folder);
        if (!rel.empty() && *rel.begin() != "..") {
            error = "--out must not lie inside \"" + folder + "\"";
            return false;
        }
    }
    return true;
}

// Makes the packaged form of the step's files in the staging folder, and counts.
class StepPackager {
public:
    StepPackager(const Options& options, std::string oldDir, std::string newDir, std::string staging)
        : m_options(options), m_oldDir(std::move(oldDir)), m_newDir(std::move(newDir)), m_staging(std::move(staging)) {}

    // Totals for the closing message in Run. Files in deltas are also in changed, lzma can count
    // new and changed files alike, and the manifest is not counted as changed.
    int added = 0, changed = 0, deltas = 0, removed = 0, lzma = 0;

    // The packaged form of one file and its item.
    bool Package(const std::string& path, int op, bool allowDelta, PackageItem& item, std::string& error) {
        std::error_code ec;
        const std::string newNative = NativeBelow(m_newDir, path);
        const std::string oldNative = NativeBelow(m_oldDir, path);
        const std::int64_t size = static_cast<std::int64_t>(fs::file_size(newNative, ec));
        std::string md5New, md5Old;
        // Only a changed file has an old counterpart to digest; for a new one md5Old stays empty
        // and is not used.
        if (ec || !Md5(newNative, md5New) || (op == kPatchChanged && !Md5(oldNative, md5Old))) {
            error = "cannot read \"" + path + "\"";
            return false;
        }
        // Staged files are numbered instead of named after path, so staging needs no subfolders
        // and two items cannot collide.
        const std::string target = (fs::path(m_staging) / std::to_string(m_staged++)).string();
        bool useDelta = false;
        if (allowDelta) {
            const std::string delta = target + ".vqxd";
            if (!WriteDelta(oldNative, newNative, delta, error)) return false;
            // The delta, tag included, has to be strictly smaller than the plain new file: for
            // 1000 bytes a delta of 999 is kept and one of 1000 is dropped, and the file then goes
            // in whole. What deflate might save on the whole file is not weighed.
            if (static_cast<std::int64_t>(fs::file_size(delta)) < size) {
                fs::rename(delta, target);
                useDelta = true;
                ++deltas;
            } else {
                fs::remove(delta);
            }
        }
        if (!useDelta && !WriteTagged(newNative, target, error)) return false;
        item.source = target;
        // Deltas are stored without deflate. Whole files are deflated unless ToLzmaChunks turns
        // that off below.
        item.compress = !useDelta;
        item.bytes = static_cast<std::int64_t>(fs::file_size(target));
        // The size tested is that of the staged form with its tag, and a file exactly at the
        // threshold is left alone. Chunking comes after tagging, so the tag lies inside the chunk
        // file and appears only once that is unpacked.
        if (item.bytes > m_options.lzmaThreshold && !ToLzmaChunks(item, error)) return false;
        item.entryName = path;
        std::replace(item.entryName.begin(), item.entryName.end(), '\\', '/');
        // Size and digest describe the finished new file, not its staged form. The path keeps its
        // backslashes here while the ZIP entry name uses slashes. A changed file gets the old MD5
        // as a fifth field.
        item.line = path + "," + std::to_string(op) + "," + std::to_string(size) + "," + md5New;
        if (op == kPatchChanged) item.line += "," + md5Old;
        return true;
    }

    // The items of every added, changed and removed file, the manifest last: once it
    // names the new version, every other file is in place.
    bool Collect(const std::vector<std::string>& oldFiles, const std::vector<std::string>& newFiles,
                 std::vector<PackageItem>& items, std::string& error) {
        // The sets serve only for lookups; the order of the items comes from the sorted vectors.
        const std::set<std::string> oldSet(oldFiles.begin(), oldFiles.end());
        const std::set<std::string> newSet(newFiles.begin(), newFiles.end());
        std::error_code ec;
        for (const std::string& path : newFiles) {
            if (path == "GameInfo.ini") continue;
            PackageItem item;
            if (!oldSet.count(path)) {
                if (!Package(path, kPatchNew, false, item, error)) return false;
                ++added;
            } else {
                const std::string a = NativeBelow(m_oldDir, path), b = NativeBelow(m_newDir, path);
                std::string ma, mb;
                // A difference in size settles the matter without reading either file. If a digest
                // cannot be taken the file is not skipped as unchanged but goes on to Package,
                // which reports the failure.
                if (fs::file_size(a, ec) == fs::file_size(b, ec) && Md5(a, ma) && Md5(b, mb) && ma == mb) continue;
                // An empty old file has nothing a delta could copy from, so the new one goes in
                // whole.
                if (!Package(path, kPatchChanged, m_options.delta && fs::file_size(a, ec) > 0, item, error))
                    return false;
                ++changed;
            }
            items.push_back(std::move(item));
        }
        for (const std::string& path : oldFiles) {
            if (path == "GameInfo.ini" || newSet.count(path)) continue;
            // With source left empty, WritePackages gives a removed file a line but no ZIP entry,
            // and it counts towards neither limit. The line ends after a size of 0, without
            // digests.
            PackageItem item;
            item.line = path + "," + std::to_string(kPatchRemoved) + ",0";
            items.push_back(std::move(item));
            ++removed;
        }
        // Both loops skipped the manifest so that it can be added here, whole and never as a
        // delta. WritePackages keeps the order of the items, which makes it the last line of the
        // last package.
        PackageItem manifest;
        if (!Package("GameInfo.ini", kPatchChanged, false, manifest, error)) return false;
        items.push_back(std::move(manifest));
        // Checked before the first ZIP is written, so an overlong path stops the run early. The
        // length is in UTF-8 bytes and covers only the value, without "File<n>=": 519 passes and
        // 520 fails.
        for (const PackageItem& item : items) {
            if (item.line.size() > kMaxDescriptionValue) {
                error = "the description line of \"" + item.line.substr(0, item.line.find(',')) +
                        "\" is longer than the launcher reads; shorten the path";
                return false;
            }
        }
        return true;
    }

private:
    // A large packaged file becomes an LZMA chunk file, stored as it is.
    bool ToLzmaChunks(PackageItem& item, std::string& error) {
        const std::string chunked = item.source + ".lzma";
        // Both casts keep the value, because ReadOptions limits the chunk to 1G and the level to 0
        // to 9.
        if (!MakeLzmaChunkFile(item.source, chunked, static_cast<std::uint32_t>(m_options.lzmaChunk),
                               static_cast<std::uint32_t>(m_options.lzmaLevel), error))
            return false;
        // The tagged copy is no longer needed once the chunk file is complete, so staging does not
        // hold large files twice.
        fs::remove(item.source);
        item.source = chunked;
        item.compress = false;
        // From here on the compressed size counts against the package limit, not the size of the
        // file it came from.
        item.bytes = static_cast<std::int64_t>(fs::file_size(item.source));
        ++lzma;
        return true;
    }

    // A reference, not a copy: the Options object must outlive the packager.
    const Options& m_options;
    const std::string m_oldDir, m_newDir, m_staging;
    std::size_t m_staged = 0;
};

// The staging folder below the output folder, removed again when it goes.
struct StagingFolder {
    std::string path;
    ~StagingFolder() {
        // The error_code form reports failure without throwing, which a destructor must not do. It
        // runs on every return from Run after the folder object is made, errors included.
        std::error_code e;
        fs::remove_all(path, e);
    }
};

// Checks everything it can before writing: arguments, versions, key and folders. Then it stages
// the files, packs them, and writes the description last, because that holds the size and MD5 of
// each package.
int Run(int argc, char** argv) {
    PublishArgs args(
        argc, argv,
        {"from", "to", "out", "package-size", "lzma-threshold", "lzma-chunk", "lzma-level", "sign", "legacy-encoding"},
        {"scramble", "no-delta"});
    if (int code = StartPublishing(args, kName, Help); code >= 0) return code;
    if (args.Positional().size() != 2) return PublishError(kName, "give the OLD and the NEW game folder (see --help)");
    for (const char* required : {"from", "to", "out"})
        if (!args.Has(required)) return PublishError(kName, std::string("--") + required + " is required");
    const std::string from = args.Value("from"), to = args.Value("to");
    // Both versions become part of the description's file name and lines, so they are checked
    // before either is built.
    for (const std::string& v : {from, to})
        if (!PublishVersionOk(v))
            return PublishError(kName,
                                "version \"" + v +
                                    "\" must be 1 to 63 bytes without blanks, control characters, #, /, \\, , or =");
    if (from == to) return PublishError(kName, "--from and --to are the same version");

    Options options;
    std::string error, privateKey;
    if (!ReadOptions(args, options, error)) return PublishError(kName, error);
    // The key is loaded now, though used last, so that a bad key file fails before the long
    // packing work.
    if (args.Has("sign") && !LoadSigningKey(args.Value("sign"), privateKey, error)) return PublishError(kName, error);

    std::error_code ec;
    // CheckFolders compares these paths as text, so relative parts and ".." have to be resolved
    // first.
    const std::string oldDir = fs::absolute(args.Positional()[0], ec).lexically_normal().string();
    const std::string newDir = fs::absolute(args.Positional()[1], ec).lexically_normal().string();
    const std::string outDir = fs::absolute(args.Value("out"), ec).lexically_normal().string();
    std::vector<std::string> oldFiles, newFiles;
    if (!CheckFolders(oldDir, from, newDir, to, outDir, oldFiles, newFiles, error)) return PublishError(kName, error);

    fs::create_directories(outDir, ec);
    const StagingFolder staging{(fs::path(outDir) / ".vqpublish-staging").string()};
    // Clears what an interrupted run may have left. It is also needed for the next call, since
    // create_directories returns false when the folder already exists.
    fs::remove_all(staging.path, ec);
    if (!fs::create_directories(staging.path, ec))
        return PublishError(kName, "cannot create \"" + staging.path + "\": " + ec.message());

    StepPackager packager(options, oldDir, newDir, staging.path);
    std::vector<PackageItem> items;
    if (!packager.Collect(oldFiles, newFiles, items, error)) return PublishError(kName, error);

    std::vector<WrittenPackage> packages;
    PackageLimits limits;
    // Only the byte limit can be set from the command line; maxEntries keeps its default of 4096.
    limits.maxBytes = options.packageSize;
    if (!WritePackages(outDir, "patch_", items, limits, packages, error)) return PublishError(kName, error);

    const std::string description = (fs::path(outDir) / ("patchinfo_" + from + "_" + to + ".ini")).string();
    std::string text;
    // The text is converted as a whole, so the names in it have the same encoding as the ZIP entry
    // names.
    if (!EncodeTreeText(DescriptionText(from, to, packages, true), text, error)) return PublishError(kName, error);
    if (!WriteFileAtomically(description, text, 0644, error)) return PublishError(kName, error);
    if (args.Has("scramble")) {
        // The limit is 30 * 1048576 = 31457280, so with the 100 bytes added the longest text that
        // passes is 31457179 bytes.
        if (text.size() + 100 >= 31457280u)
            return PublishError(kName, "the description is too large to be scrambled (30 MiB limit)");
        // Scrambles the description in place: the same path is given for input and output.
        if (!CryptFile(BuildCryptKey(), description, description))
            return PublishError(kName, "scrambling \"" + description + "\" failed");
    }
    // Signing comes after scrambling because the signature has to match the bytes finally in the
    // file.
    if (args.Has("sign") && !SignFileWithKey(privateKey, description, error)) return PublishError(kName, error);

    std::printf("%s: %s -> %s, %zu packages; %d new, %d changed (%d as deltas), %d removed, %d LZMA chunk files%s%s\n",
                description.c_str(), from.c_str(), to.c_str(), packages.size(), packager.added, packager.changed,
                packager.deltas, packager.removed, packager.lzma, args.Has("scramble") ? ", scrambled" : "",
                args.Has("sign") ? ", signed" : "");
    return 0;
}

// Constructed during static initialization, this object is what ties Run to the name "patch";
// nothing else in the file refers to Run.
SubcommandRegistration g_patch(kName, "write a patch step between two game folders", Run);
} // namespace
