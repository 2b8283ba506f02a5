#pragma once
// What "vqpublish patch" and "vqpublish install" share: listing a game folder,
// writing ZIP packages with libzip, LZMA chunk files with liblzma, and the text of
// patch and install descriptions.
#include <cstdint>
#include <string>
#include <vector>

// A version text that every reader of the server tree survives: no blanks or
// control characters, none of # / \ , = and shorter than 64 bytes.
bool PublishVersionOk(const std::string& version);

// Reads "12345", "64K", "8M" or "2G" (powers of 1024). False for anything else or 0.
bool ParseByteCount(const std::string& text, std::int64_t& bytes);

// The files below folder, as sorted relative paths with backslashes; the top-level
// "GameInfo.ini.sig" is left out. False (with a message) for a link, a special file,
// or a path that a description cannot hold.
bool ListGameFiles(const std::string& folder, std::vector<std::string>& paths, std::string& error);

// The native path of a relative path below folder.
std::string NativeBelow(const std::string& folder, const std::string& relative);

// The version named by folder's GameInfo.ini (plain or scrambled). False (with a
// message) when there is none or it cannot be read.
bool ReadGameVersion(const std::string& folder, std::string& version, std::string& error);

// Writes target as the launcher's LZMA chunk file of source: chunks of at most
// chunkBytes unpacked bytes, raw LZMA1 at the given preset level.
bool MakeLzmaChunkFile(const std::string& source, const std::string& target, std::uint32_t chunkBytes,
                       std::uint32_t level, std::string& error);

// One line of a package's file list and, unless source is empty, the ZIP entry
// that carries it.
struct PackageItem {
    std::string entryName; // '/' separated
    std::string source;    // native path of the entry's bytes; empty: no entry
    std::int64_t bytes = 0;
    bool compress = true; // deflate, else stored
    std::string line;     // the value of "File<n>" in the description
};

struct WrittenPackage {
    std::string name;
    std::int64_t size = 0;
    std::string md5;
    std::vector<std::string> lines;
};

struct PackageLimits {
    std::int64_t maxBytes = 256ll << 20; // bytes of entries in one package
    std::size_t maxEntries = 4096;       // the reader looks entries up by name, one by one
};

// Groups the items in order into packages "<prefix><n>.zip" in outDir and writes
// them. A package ends before an item that would take it over the limits or whose
// entry name equals one of its entries but for case (the reader opens entries
// without regard to case). Items without an entry stay with the package before them.
bool WritePackages(const std::string& outDir, const std::string& prefix, const std::vector<PackageItem>& items,
                   const PackageLimits& limits, std::vector<WrittenPackage>& packages, std::string& error);

// The description text: versions, package lines and, with files, each package's
// file lines.
std::string DescriptionText(const std::string& versionOld, const std::string& versionNew,
                            const std::vector<WrittenPackage>& packages, bool withFiles);

// The encoding of the names a tree's texts and packages carry (manifest paths,
// description file lines, ZIP entry names): UTF-8, or code page 936 for launchers
// that read every name that way ("--legacy-encoding cp936"). Set by each subcommand
// from its options before it writes anything.
void SetLegacyCodePage936(bool on);
bool LegacyCodePage936();
// Reads "--legacy-encoding" (only "cp936" is known) into the setting above; false,
// with a message, for any other value.
bool ApplyLegacyEncodingOption(const std::string& value, bool given, std::string& error);

class PublishArgs;
// The common start of the subcommands that write server files: "--help" prints
// help() and ends with 0, an argument error or a bad --legacy-encoding ends with
// the error (1). -1: go on.
int StartPublishing(const PublishArgs& args, const std::string& subcommand, void (*help)());
// A text written into the tree in its encoding; false (with a message naming it)
// when a character has no code in code page 936.
bool EncodeTreeText(const std::string& utf8, std::string& out, std::string& error);

// The longest value the launcher reads from a description (its 520-byte buffer).
inline constexpr std::size_t kMaxDescriptionValue = 519;
