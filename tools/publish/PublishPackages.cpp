/*
 * Supplies the packing steps for publishing a game folder: list and check its files, turn large
 * ones into LZMA chunk files, pack items into numbered ZIPs and format the description text.
 * Listed paths carry backslashes, and NativeBelow turns them back into native ones for opening.
 * WritePackages plans the groups, writes each ZIP and takes size and MD5 from the finished file;
 * DescriptionText formats those results, so it has to come after. The code page flag is shared by
 * the whole process: StartPublishing sets it and WriteZip and EncodeTreeText read it, so it must
 * be settled before a name is written.
 */
#include "tools/publish/PublishPackages.h"
#include "tools/publish/Subcommand.h"

#include "platform/Text.h"

#include <lzma.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

#include "checksum/VqChecksum.h"
#include "patch/VqVersionRepairInfo.h"
#include "util/Iconv.h"
#include "util/PathSafety.h"

namespace fs = std::filesystem;

bool PublishVersionOk(const std::string& v) {
    if (v.empty() || v.size() >= 64 || v == "." || v == "..") return false;
    // The version ends up in "key=value" lines and in file names, where these characters would
    // split or redirect it. Bytes from 0x80 up pass, since c is unsigned and does not compare as
    // negative.
    for (unsigned char c : v)
        if (c <= ' ' || c == 0x7F || c == '#' || c == '/' || c == '\\' || c == ',' || c == '=') return false;
    return true;
}

bool ParseByteCount(const std::string& text, std::int64_t& bytes) {
    // Asking for a digit first shuts out the blanks and signs that strtoll would accept, so " 5"
    // and "+5" fail.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    std::string suffix = end;
    long long unit = 1;
    if (suffix == "K" || suffix == "k")
        unit = 1ll << 10;
    else if (suffix == "M" || suffix == "m")
        unit = 1ll << 20;
    else if (suffix == "G" || suffix == "g")
        unit = 1ll << 30;
    else if (!suffix.empty())
        return false;
    // Dividing the limit keeps the test itself from overflowing. "8M" gives v = 8 and unit =
    // 1048576, so 8388608 bytes. On failure bytes is left untouched.
    if (v <= 0 || v > LLONG_MAX / unit) return false;
    bytes = v * unit;
    return true;
}

std::string NativeBelow(const std::string& folder, const std::string& relative) {
    std::string native = relative;
    std::replace(native.begin(), native.end(), '\\', '/');
    return (fs::path(folder) / native).string();
}

bool ListGameFiles(const std::string& folder, std::vector<std::string>& paths, std::string& error) {
    paths.clear();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = "\"" + folder + "\" is not a folder";
        return false;
    }
    fs::recursive_directory_iterator it(folder, ec), end;
    // An error from increment or relative leaves the loop with ec set, and the check after the
    // loop reports it, so a half-read folder is not taken for the full list.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::string rel = fs::relative(entry.path(), folder, ec).generic_string();
        if (ec) break;
        // Links are tested first because the directory and regular-file tests look through them at
        // the target.
        if (entry.is_symlink(ec)) {
            error = "\"" + entry.path().string() + "\" is a symbolic link; copy the file into the folder instead";
            return false;
        }
        if (entry.is_directory(ec)) continue;
        // rel is relative to the folder, so a file of this name in a subfolder is still listed.
        if (rel == "GameInfo.ini.sig") continue;
        if (!entry.is_regular_file(ec)) {
            error = "\"" + entry.path().string() + "\" is not a regular file";
            return false;
        }
        // The description splits at commas and trims blanks; the manifest cuts at #.
        if (rel.find_first_of(",#\\\r\n") != std::string::npos || rel.front() == ' ' || rel.front() == '\t') {
            error = "\"" + rel + "\": a packaged path cannot hold , # \\ or a line break, or begin with a blank";
            return false;
        }
        // A backslash in rel was refused above, so each one in path now marks a folder boundary.
        std::string path = rel;
        std::replace(path.begin(), path.end(), '/', '\\');
        if (!IsSafeRelativePath(path)) {
            error = "\"" + rel + "\" is not a safe relative path";
            return false;
        }
        paths.push_back(path);
    }
    if (ec) {
        error = "cannot list \"" + folder + "\": " + ec.message();
        return false;
    }
    // Directory iteration has no fixed order; sorting makes the item order, and with it the
    // grouping into packages, repeatable.
    std::sort(paths.begin(), paths.end());
    return true;
}

bool ReadGameVersion(const std::string& folder, std::string& version, std::string& error) {
    const std::string manifest = NativeBelow(folder, "GameInfo.ini");
    std::error_code ec;
    // Tested apart from the read so that a forgotten manifest gets a message telling how to make
    // one.
    if (!fs::is_regular_file(manifest, ec)) {
        error = "\"" + folder + "\" has no GameInfo.ini (write it with \"vqpublish manifest\")";
        return false;
    }
    VqVersionRepairInfo info(nullptr);
    if (!info.InputVerRepairVersion(manifest)) {
        error = "cannot read \"" + manifest + "\"";
        return false;
    }
    version = info.GetVersion();
    return true;
}

namespace {
// Stores the lowest byte first whatever the host's byte order: 0x00010203 becomes 03 02 01 00.
void PutLe32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
} // namespace

bool MakeLzmaChunkFile(const std::string& source, const std::string& target, std::uint32_t chunkBytes,
                       std::uint32_t level, std::string& error) {
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!in || !out) {
        error = "cannot open \"" + source + "\" or \"" + target + "\"";
        return false;
    }
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, level)) {
        error = "LZMA level " + std::to_string(level) + " is not one of 0 to 9";
        return false;
    }
    // A dictionary larger than a chunk buys nothing: every chunk starts afresh.
    options.dict_size = std::max<std::uint32_t>(LZMA_DICT_SIZE_MIN, std::min(options.dict_size, chunkBytes));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Each chunk starts with this header: "LZMA" at 0, the unpacked size at 4, the packed size at
    // 8 and five property bytes at 12. Only the two sizes differ between chunks, so the rest is
    // filled in once.
    unsigned char header[17];
    std::memcpy(header, "LZMA", 4);
    if (lzma_properties_encode(&filters[0], header + 12) != LZMA_OK) {
        error = "cannot encode the LZMA properties";
        return false;
    }
    std::vector<unsigned char> plain(chunkBytes);
    // Leaves room for data that does not shrink: an 8 MiB chunk gets 12 MiB and 65536 bytes.
    // Output that still did not fit would make the encoder fail, not overrun.
    std::vector<unsigned char> packed(static_cast<std::size_t>(chunkBytes) + chunkBytes / 2 + 65536);
    for (;;) {
        in.read(reinterpret_cast<char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        // Reached for an empty source, which gives an empty target, and after a source that is an
        // exact multiple of chunkBytes.
        if (got == 0) break;
        std::size_t pos = 0;
        if (lzma_raw_buffer_encode(filters, nullptr, plain.data(), got, packed.data(), &pos, packed.size()) !=
            LZMA_OK) {
            error = "LZMA encoding of \"" + source + "\" failed";
            return false;
        }
        PutLe32(header + 4, static_cast<std::uint32_t>(got));
        // The packed size counts the 17 header bytes too, so it is the distance from one header to
        // the next: 1000 encoded bytes are recorded as 1017.
        PutLe32(header + 8, static_cast<std::uint32_t>(pos + sizeof header));
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(pos));
        if (got < plain.size()) break;
    }
    if (in.bad() || !out.flush()) {
        error = "cannot write \"" + target + "\"";
        return false;
    }
    return true;
}

namespace {
// An archive being written: thrown away unless its writing is finished.
struct ArchiveDiscarder {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveBeingWritten = std::unique_ptr<zip_t, ArchiveDiscarder>;

bool WriteZip(const std::string& path, const std::vector<const PackageItem*>& items, std::string& error) {
    int code = 0;
    // Until release() below, every early return discards the archive through its owner. libzip
    // writes nothing to path before the close.
    ArchiveBeingWritten owner(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
    zip_t* archive = owner.get();
    if (!archive) {
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        error = "cannot create \"" + path + "\": " + zip_error_strerror(&e);
        zip_error_fini(&e);
        return false;
    }
    for (const PackageItem* item : items) {
        // The file is read when the archive is closed, so item->source must stay in place until
        // then.
        zip_source_t* source = zip_source_file(archive, item->source.c_str(), 0, -1);
        // A code page 936 name is written as its bytes, without the UTF-8 flag.
        std::string entryName;
        if (source && !EncodeTreeText(item->entryName, entryName, error)) {
            // A source belongs to the caller until zip_file_add succeeds, after which the archive
            // frees it; hence the explicit free on the failure paths.
            zip_source_free(source);
            return false;
        }
        zip_int64_t index = source ? zip_file_add(archive, entryName.c_str(), source,
                                                  LegacyCodePage936() ? ZIP_FL_ENC_RAW : ZIP_FL_ENC_GUESS)
                                   : -1;
        if (index < 0) {
            if (source) zip_source_free(source);
            error = "cannot add \"" + item->source + "\" to \"" + path + "\": " + zip_strerror(archive);
            return false;
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 item->compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    // The archive is written when it is closed, which frees it on success.
    if (zip_close(archive) != 0) {
        error = "cannot write \"" + path + "\": " + zip_strerror(archive);
        return false;
    }
    // zip_close has already freed the archive, so the owner must not discard it again.
    owner.release();
    return true;
}
} // namespace

bool WritePackages(const std::string& outDir, const std::string& prefix, const std::vector<PackageItem>& items,
                   const PackageLimits& limits, std::vector<WrittenPackage>& packages, std::string& error) {
    // Plan first: which items go together.
    std::vector<std::vector<const PackageItem*>> groups(1);
    std::int64_t bytes = 0;
    std::size_t entries = 0;
    std::set<std::string> names;
    for (const PackageItem& item : items) {
        if (!item.source.empty()) {
            // The test entries > 0 gives an item larger than maxBytes a package of its own instead
            // of leaving an empty one before it. With a 256 MiB limit, items of 200, 100 and 50
            // MiB make two packages: 200 alone, since 200 + 100 is too much, then 100 + 50.
            const bool full = entries > 0 && (bytes + item.bytes > limits.maxBytes || entries >= limits.maxEntries ||
                                              names.count(AsciiLower(item.entryName)));
            if (full) {
                groups.emplace_back();
                bytes = 0;
                entries = 0;
                names.clear();
            }
            bytes += item.bytes;
            ++entries;
            names.insert(AsciiLower(item.entryName));
        }
        // The groups point into items, so that vector must not change until the packages are
        // written.
        groups.back().push_back(&item);
    }

    packages.clear();
    for (std::size_t n = 0; n < groups.size(); ++n) {
        WrittenPackage package;
        package.name = prefix + std::to_string(n) + ".zip";
        const std::string path = (fs::path(outDir) / package.name).string();
        std::vector<const PackageItem*> withEntry;
        for (const PackageItem* item : groups[n]) {
            package.lines.push_back(item->line);
            // Each item gives a line but only one with a source gives a ZIP entry, so a package
            // can have more lines than entries.
            if (!item->source.empty()) withEntry.push_back(item);
            if (item->bytes > INT32_MAX) {
                error = "\"" + item->entryName + "\" is 2 GiB or larger, more than a package entry can hold";
                return false;
            }
        }
        if (!WriteZip(path, withEntry, error)) return false;
        std::error_code ec;
        // Size and digest are taken from the closed file, because the ZIP's final bytes do not
        // exist before that.
        const auto size = fs::file_size(path, ec);
        if (ec || size > static_cast<std::uintmax_t>(INT32_MAX)) {
            error = "\"" + path + "\" is 2 GiB or larger, more than a description can name; lower --package-size";
            return false;
        }
        package.size = static_cast<std::int64_t>(size);
        if (!SharedMd5().HexDigestFile(path, package.md5)) {
            error = "cannot read \"" + path + "\"";
            return false;
        }
        packages.push_back(std::move(package));
    }
    return true;
}

std::string DescriptionText(const std::string& versionOld, const std::string& versionNew,
                            const std::vector<WrittenPackage>& packages, bool withFiles) {
    std::string text = "[PatchVersion]\r\n";
    if (!versionOld.empty()) text += "VersionOld=" + versionOld + "\r\n";
    text += "VersionNew=" + versionNew + "\r\n[Packages]\r\nPackageNum=" + std::to_string(packages.size()) + "\r\n";
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const WrittenPackage& p = packages[i];
        // Three lines in a ZIP of 2048 bytes read "Package0=patch_0.zip,3,2048," and the MD5. The
        // count is of file lines, not of ZIP entries.
        text += "Package" + std::to_string(i) + "=" + p.name + "," + std::to_string(p.lines.size()) + "," +
                std::to_string(p.size) + "," + p.md5 + "\r\n";
    }
    if (!withFiles) return text;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        text += "[Package" + std::to_string(i) + "]\r\n";
        for (std::size_t j = 0; j < packages[i].lines.size(); ++j)
            text += "File" + std::to_string(j) + "=" + packages[i].lines[j] + "\r\n";
    }
    return text;
}

namespace {
bool g_legacyCodePage936 = false;
} // namespace

void SetLegacyCodePage936(bool on) {
    g_legacyCodePage936 = on;
}

bool LegacyCodePage936() {
    return g_legacyCodePage936;
}

bool ApplyLegacyEncodingOption(const std::string& value, bool given, std::string& error) {
    if (given && value != "cp936") {
        error = "--legacy-encoding knows only cp936";
        return false;
    }
    // Without the option this switches the setting off, so names are written in UTF-8.
    SetLegacyCodePage936(given);
    return true;
}

bool EncodeTreeText(const std::string& utf8, std::string& out, std::string& error) {
    if (!g_legacyCodePage936) {
        out = utf8;
        return true;
    }
    out.clear();
    UniqueIconv conversion = OpenIconv("CP936", "UTF-8");
    iconv_t cd = conversion.get();
    if (!conversion) {
        error = "code page 936 is not available on this system";
        return false;
    }
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char chunk[4096];
    bool ok = true;
    // E2BIG only means that chunk is full; iconv has moved in and inLeft on, so the next round
    // continues there. Other failures, such as a character without a code or broken UTF-8, end the
    // loop.
    while (inLeft > 0 && ok) {
        char* o = chunk;
        std::size_t oLeft = sizeof chunk;
        std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(chunk, sizeof chunk - oLeft);
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) ok = false;
    }
    conversion.reset();
    if (!ok) {
        // iconv stops at the character it cannot convert, so the bytes left give its position: 100
        // bytes with 30 left means offset 70. The message quotes only the line around it, not the
        // whole text.
        const std::size_t at = utf8.size() - inLeft;
        const std::size_t lineStart = utf8.rfind('\n', at) == std::string::npos ? 0 : utf8.rfind('\n', at) + 1;
        error =
            "\"" + utf8.substr(lineStart, utf8.find('\n', at) - lineStart) + "\" cannot be written in code page 936";
    }
    return ok;
}

int StartPublishing(const PublishArgs& args, const std::string& subcommand, void (*help)()) {
    if (auto done = HelpOrBadLine(args, subcommand, help)) return *done;
    std::string encodingError;
    if (!ApplyLegacyEncodingOption(args.Value("legacy-encoding"), args.Has("legacy-encoding"), encodingError))
        return PublishError(subcommand, encodingError);
    return -1;
}
