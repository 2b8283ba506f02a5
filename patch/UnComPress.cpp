#include "patch/UnComPress.h"

#include <lzma.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/ThreadOwned.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/PathSafety.h"
#include "util/StringUtil.h"

namespace {
const char kUnzipFolder[] = "TempUpdata\\Unzip\\";
const char kLzmaTempFolder[] = "TempUpdata\\Unzip\\Temp\\";
constexpr std::size_t kLzmaHeader = 17;
// Pieces of packed and unpacked LZMA data; the chunk itself is never held whole.
constexpr std::size_t kLzmaPiece = 1 << 20;

std::uint32_t ReadLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t ReadLe16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

UniqueFile OpenFile(const std::string& path, const char* mode) {
    return OpenStream(path, mode);
}

bool IsFolderName(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

std::uint64_t ReadLe64(const unsigned char* p) {
    return ReadLe32(p) | static_cast<std::uint64_t>(ReadLe32(p + 4)) << 32;
}

// The records of the ZIP format the extraction reads, and where their fields sit.
namespace zip {
constexpr std::uint32_t kEndSignature = 0x06054b50; // end of central directory
constexpr std::size_t kEndSize = 22;                // without its comment
constexpr std::size_t kMaxCommentSize = 65535;
constexpr std::size_t kEndDirectorySizeAt = 12;
constexpr std::size_t kEndDirectoryOffsetAt = 16;

constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50; // right before the end record
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64LocatorRecordAt = 8;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64EndDirectorySizeAt = 40;
constexpr std::size_t kZip64EndDirectoryOffsetAt = 48;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kZip64Marker = 0xFFFFFFFFu; // a 32-bit field whose value is in the zip64 records

constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kCentralSize = 46; // without name, extra field and comment
constexpr std::size_t kCentralHostAt = 5;
constexpr std::size_t kCentralCrcAt = 16;
constexpr std::size_t kCentralSizeAt = 24; // uncompressed
constexpr std::size_t kCentralNameLengthAt = 28;
constexpr std::size_t kCentralExtraLengthAt = 30;
constexpr std::size_t kCentralCommentLengthAt = 32;
constexpr std::size_t kCentralExternalAt = 38;
constexpr unsigned kHostUnix = 3;
// The file type bits of a Unix mode, as the external attributes carry it.
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixLink = 0120000;
} // namespace zip

// One record of the archive's central directory, as far as the extraction checks it.
struct CentralEntry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t size = 0; // uncompressed
    bool link = false;      // made on a Unix host with file type S_IFLNK
};

// The zip64 size of an extra field, for a size the record left at the zip64 marker.
void ApplyZip64Extra(const unsigned char* extra, std::size_t length, std::uint64_t& size) {
    for (std::size_t pos = 0; pos + 4 <= length;) {
        const std::uint16_t id = ReadLe16(extra + pos);
        const std::size_t dataLen = ReadLe16(extra + pos + 2);
        if (pos + 4 + dataLen > length) return;
        if (id == zip::kZip64ExtraId && dataLen >= 8) size = ReadLe64(extra + pos + 4);
        pos += 4 + dataLen;
    }
}

// Finds the central directory's size and offset from the end record (and the zip64
// end record it may point to). False when there is none to be found.
bool FindCentralDirectory(std::FILE* f, std::int64_t size, std::uint64_t& cdSize, std::uint64_t& cdOffset) {
    if (size < static_cast<std::int64_t>(zip::kEndSize)) return false;
    const std::int64_t tailSize = std::min<std::int64_t>(size, zip::kEndSize + zip::kMaxCommentSize);
    std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
    if (!SeekStream(f, size - tailSize) || std::fread(tail.data(), 1, tail.size(), f) != tail.size()) return false;
    std::size_t eocd = std::string::npos;
    for (std::size_t i = tail.size() - zip::kEndSize + 1; i-- > 0;) {
        if (ReadLe32(&tail[i]) == zip::kEndSignature) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos) return false;
    cdSize = ReadLe32(&tail[eocd + zip::kEndDirectorySizeAt]);
    cdOffset = ReadLe32(&tail[eocd + zip::kEndDirectoryOffsetAt]);
    if ((cdSize == zip::kZip64Marker || cdOffset == zip::kZip64Marker) && eocd >= zip::kZip64LocatorSize) {
        const unsigned char* locator = &tail[eocd - zip::kZip64LocatorSize];
        if (ReadLe32(locator) != zip::kZip64LocatorSignature) return true;
        // Zip64: the locator names the zip64 end record, which holds the real values.
        const std::uint64_t recordAt = ReadLe64(locator + zip::kZip64LocatorRecordAt);
        unsigned char record[zip::kZip64EndSize];
        if (recordAt + sizeof record > static_cast<std::uint64_t>(size) ||
            !SeekStream(f, static_cast<std::int64_t>(recordAt)) ||
            std::fread(record, 1, sizeof record, f) != sizeof record || ReadLe32(record) != zip::kZip64EndSignature)
            return false;
        cdSize = ReadLe64(record + zip::kZip64EndDirectorySizeAt);
        cdOffset = ReadLe64(record + zip::kZip64EndDirectoryOffsetAt);
    }
    return true;
}

// Reads the central directory (the checksums, sizes and attributes the entries must
// agree with, read from the archive's own bytes). False
// when it cannot be read whole: the archive is then not extracted, since its entries
// could not be checked.
bool ReadCentralDirectory(const std::string& archivePath, std::vector<CentralEntry>& entries) {
    entries.clear();
    UniqueFile f = OpenFile(archivePath, "rb");
    if (!f) return false;
    const std::int64_t size = StreamSize(f.get());
    if (size < 0) return false;
    std::uint64_t cdSize = 0, cdOffset = 0;
    if (!FindCentralDirectory(f.get(), size, cdSize, cdOffset)) return false;
    if (cdOffset + cdSize > static_cast<std::uint64_t>(size)) return false;
    std::vector<unsigned char> cd(static_cast<std::size_t>(cdSize));
    if (!SeekStream(f.get(), static_cast<std::int64_t>(cdOffset)) ||
        std::fread(cd.data(), 1, cd.size(), f.get()) != cd.size())
        return false;
    std::size_t pos = 0;
    while (pos + zip::kCentralSize <= cd.size() && ReadLe32(&cd[pos]) == zip::kCentralSignature) {
        const unsigned char* record = &cd[pos];
        const unsigned host = record[zip::kCentralHostAt];
        const std::size_t nameLen = ReadLe16(record + zip::kCentralNameLengthAt);
        const std::size_t extraLen = ReadLe16(record + zip::kCentralExtraLengthAt);
        const std::size_t commentLen = ReadLe16(record + zip::kCentralCommentLengthAt);
        const std::uint32_t external = ReadLe32(record + zip::kCentralExternalAt);
        if (pos + zip::kCentralSize + nameLen + extraLen > cd.size()) return false;
        const unsigned char* name = record + zip::kCentralSize;
        CentralEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(name), nameLen);
        entry.crc = ReadLe32(record + zip::kCentralCrcAt);
        entry.size = ReadLe32(record + zip::kCentralSizeAt);
        entry.link = host == zip::kHostUnix && ((external >> 16) & zip::kUnixTypeMask) == zip::kUnixLink;
        if (entry.size == zip::kZip64Marker) ApplyZip64Extra(name + nameLen, extraLen, entry.size);
        entries.push_back(std::move(entry));
        pos += zip::kCentralSize + nameLen + extraLen + commentLen;
    }
    return pos == cd.size();
}

// Where an entry goes below the destination. Names flagged as UTF-8 (general-purpose
// bit 11) are valid UTF-8 and stay; the others, written by tools on Chinese Windows,
// are code page 936: the one decoding rule for text from a package serves both.
std::string EntryPath(const std::string& name) {
    return ServerTextToUtf8(name);
}

// ASCII case folding, as the reader's case-insensitive lookup compares names.
std::string FoldCase(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

struct ZipCloser {
    void operator()(zip_t* archive) const {
        if (archive) zip_discard(archive);
    }
};
struct ZipEntryCloser {
    void operator()(zip_file_t* entry) const {
        if (entry) zip_fclose(entry);
    }
};

// Reads exactly length bytes unless the entry ends or fails first.
std::size_t ReadEntry(zip_file_t* entry, char* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const zip_int64_t n = zip_fread(entry, buffer + done, length - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The archive opened for reading from a stream of ours (the platform's paths, long and
// wide ones too); null when it is no archive the reader takes.
std::unique_ptr<zip_t, ZipCloser> OpenArchive(const std::string& archivePath) {
    UniqueFile file = OpenFile(archivePath, "rb");
    if (!file) return nullptr;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(file.get(), 0, -1, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return nullptr;
    }
    file.release(); // the source owns the stream now
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) zip_source_free(source);
    zip_error_fini(&error);
    return std::unique_ptr<zip_t, ZipCloser>(archive);
}

// The raw LZMA1 decoder of the calling thread, reused so that its dictionary is
// allocated again only when a chunk needs a different size.
struct LzmaDecoder {
    lzma_stream stream = LZMA_STREAM_INIT;
    std::vector<unsigned char> in, out;
    ~LzmaDecoder() { lzma_end(&stream); }
};
LzmaDecoder& ThreadDecoder() {
    static ThreadOwned<LzmaDecoder> decoders;
    return decoders.Get();
}

// Decodes one chunk's stream (packed bytes at the file's current position) into out.
bool DecodeChunk(std::FILE* in, std::uint64_t packed, std::uint32_t unpacked, const unsigned char* props,
                 std::FILE* out) {
    if (unpacked == 0) return true;
    unsigned d = props[0];
    if (d >= 9 * 5 * 5) return false;
    lzma_options_lzma options{};
    options.lc = d % 9;
    d /= 9;
    options.lp = d % 5;
    options.pb = d / 5;
    // A chunk never looks further back than its own output, so a dictionary larger
    // than that is never needed; capping it keeps a wild header from allocating.
    std::uint32_t dictSize = ReadLe32(props + 1);
    options.dict_size = std::max<std::uint32_t>(LZMA_DICT_SIZE_MIN, std::min(dictSize, unpacked));
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    lzma_set_ext_size(options, unpacked);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    LzmaDecoder& decoder = ThreadDecoder();
    lzma_stream& s = decoder.stream;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) {
        // The SDK's encoder allows up to 8 literal-context bits; this decoder takes
        // lc + lp of at most 4.
        VQ_LOG("Analysis Error, LZMA properties not supported lc=%u lp=%u pb=%u", static_cast<unsigned>(options.lc),
               static_cast<unsigned>(options.lp), static_cast<unsigned>(options.pb));
        return false;
    }
    decoder.in.resize(kLzmaPiece);
    decoder.out.resize(kLzmaPiece);

    std::uint64_t packedLeft = packed;
    std::uint64_t produced = 0;
    s.avail_in = 0;
    s.next_out = decoder.out.data();
    s.avail_out = decoder.out.size();
    for (;;) {
        if (s.avail_in == 0 && packedLeft > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(packedLeft, decoder.in.size()));
            if (std::fread(decoder.in.data(), 1, want, in) != want) return false;
            packedLeft -= want;
            s.next_in = decoder.in.data();
            s.avail_in = want;
        }
        lzma_ret ret = lzma_code(&s, packedLeft == 0 ? LZMA_FINISH : LZMA_RUN);
        std::size_t have = decoder.out.size() - s.avail_out;
        if (have > 0 && (s.avail_out == 0 || ret == LZMA_STREAM_END)) {
            if (std::fwrite(decoder.out.data(), 1, have, out) != have) return false;
            produced += have;
            s.next_out = decoder.out.data();
            s.avail_out = decoder.out.size();
        }
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK) return false;
        // All input given and nothing more comes out: the stream is cut short.
        if (packedLeft == 0 && s.avail_in == 0 && have == 0) return false;
    }
    return produced == unpacked;
}

} // namespace

char* SharedPieceBuffer(std::size_t bytes) {
    struct Piece {
        std::unique_ptr<char[]> buffer;
        std::size_t capacity = 0;
    };
    static ThreadOwned<Piece> pieces;
    Piece& piece = pieces.Get();
    if (bytes > piece.capacity) {
        // Sized to the data, not to the 10 MiB bound: new memory costs on first touch.
        piece.buffer.reset(new char[bytes]);
        piece.capacity = bytes;
    }
    return piece.buffer.get();
}

namespace {
// Streams one entry to outPath. Its bytes must be exactly the record's size and have
// its CRC-32, or nothing is put in place: the output goes to a temporary file that
// only a whole, matching entry renames over the target. An entry of size 0 produces
// no file, but its record must agree.
bool ExtractEntry(zip_file_t* entry, const CentralEntry& record, const std::string& outPath) {
    char probe;
    if (record.size == 0) return record.crc == 0 && zip_fread(entry, &probe, 1) == 0;
    CreateFileDir(outPath, true);
    AtomicFileWriter out;
    if (!out.Open(outPath)) return false;
    char* buffer = SharedPieceBuffer(static_cast<std::size_t>(std::min<std::uint64_t>(record.size, kPieceSize)));
    std::uint32_t crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
    for (std::uint64_t left = record.size; left > 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPieceSize));
        if (ReadEntry(entry, buffer, piece) != piece) return false;
        crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(buffer), piece));
        if (!out.Write(buffer, piece)) return false;
        left -= piece;
    }
    // Bytes beyond the recorded size mean the record is wrong, whatever the checksum.
    if (zip_fread(entry, &probe, 1) != 0) return false;
    if (crc != record.crc) return false;
    return out.Commit(false);
}
} // namespace

bool UnComPress(const std::string& archivePath, const std::string& destFolder) {
    if (archivePath.empty() || destFolder.empty()) return false;
    std::unique_ptr<zip_t, ZipCloser> archive = OpenArchive(archivePath);
    if (!archive) return false;

    // Every name is checked before the first byte is written: an archive that
    // names a path outside the destination is refused whole.
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        std::string name = raw ? raw : "";
        std::string bare = EntryPath(name);
        while (!bare.empty() && (bare.back() == '/' || bare.back() == '\\')) bare.pop_back();
        if (!bare.empty() && !IsSafeRelativePath(bare)) {
            VQ_LOG("Unzip Error, unsafe entry  Name =%s", name.c_str());
            return false;
        }
        names.push_back(std::move(name));
    }
    // The entry that an open by name reaches is the first whose name matches without
    // regard to case; its record holds the checksum and size that its bytes must have.
    std::vector<CentralEntry> records;
    if (!ReadCentralDirectory(archivePath, records)) {
        VQ_LOG("Unzip Error, central directory unreadable  Path =%s", archivePath.c_str());
        return false;
    }
    std::map<std::string, const CentralEntry*> byName;
    for (const CentralEntry& record : records) byName.emplace(FoldCase(record.name), &record);

    for (const std::string& name : names) {
        if (name.empty() || IsFolderName(name)) continue;
        auto found = byName.find(FoldCase(name));
        if (found == byName.end()) {
            VQ_LOG("Unzip Error, entry missing from the central directory  Name =%s", name.c_str());
            return false;
        }
        const CentralEntry& record = *found->second;
        if (record.link) continue; // links are never created
        // The first entry of that name without regard to case, as the record is.
        const zip_int64_t index = zip_name_locate(archive.get(), name.c_str(), ZIP_FL_NOCASE | ZIP_FL_ENC_RAW);
        if (index < 0) continue;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &st) != 0) continue;
        // Stored and deflated entries only, on every system whatever its library
        // could also unpack; an encrypted one opens nowhere without its password.
        if (!(st.valid & ZIP_STAT_COMP_METHOD) || (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE))
            continue;
        std::unique_ptr<zip_file_t, ZipEntryCloser> entry(
            zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0));
        if (!entry) continue;
        if (!(st.valid & ZIP_STAT_SIZE) || st.size != record.size) {
            VQ_LOG("Unzip Error, entry size mismatch  Name =%s", name.c_str());
            return false;
        }
        if (!ExtractEntry(entry.get(), record, destFolder + "\\" + EntryPath(name))) {
            VQ_LOG("Unzip Error, entry damaged  Name =%s", name.c_str());
            return false;
        }
    }
    return true;
}

bool CheckIsLzma(const std::string& path) {
    WriteLog("Start CheckIsLzma");
    UniqueFile f = OpenFile(path, "rb");
    if (!f) {
        VQ_LOG("Analysis Error, CheckIsLzma error  Path =%s", path.c_str());
        return false;
    }
    unsigned char head[12];
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) {
        VQ_LOG("Analysis Error, file read error  Path =%s", path.c_str());
        return false;
    }
    return std::memcmp(head, "LZMA", 4) == 0;
}

bool DoUnLzma(const std::string& relativePath) {
    WriteLog("Start DoUnLzma");
    if (relativePath.empty()) {
        VQ_LOG("Analysis Error,DoUnLzma error  Path =%s", relativePath.c_str());
        return false;
    }
    const std::string source = kUnzipFolder + relativePath;
    const std::string temp = kLzmaTempFolder + relativePath;
    UniqueFile in = OpenFile(source, "rb");
    if (!in) return false;
    CreateFileDir(temp, true);
    UniqueFile out = OpenFile(temp, "wb");
    if (!out) return false;

    const std::int64_t size = GetFileLength64(source);
    if (size < 0) return false;
    std::int64_t offset = 0;
    while (offset < size) {
        unsigned char header[kLzmaHeader];
        if (!SeekStream(in.get(), offset) || std::fread(header, 1, 12, in.get()) != 12) return false;
        if (std::memcmp(header, "LZMA", 4) != 0) return false;
        const std::uint32_t unpacked = ReadLe32(header + 4);
        const std::uint32_t chunk = ReadLe32(header + 8);
        // Sizes come from the package: a chunk must fit in what is left of the file
        // and unpack to a sane amount, or it is refused before anything is allocated.
        if (chunk < kLzmaHeader || chunk > size - offset || unpacked > kMaxLzmaChunkUnpacked) {
            VQ_LOG("Analysis Error, LZMA chunk size error  Path =%s,Offset=%lld", source.c_str(),
                   static_cast<long long>(offset));
            return false;
        }
        if (std::fread(header + 12, 1, 5, in.get()) != 5) return false;
        if (!DecodeChunk(in.get(), chunk - kLzmaHeader, unpacked, header + 12, out.get())) return false;
        offset += chunk;
    }
    in.reset();
    if (!CloseFile(out)) return false;

    if (!DeleteFileEntry(source)) return false;
    // The decoded file takes the source's place; the work folder is thrown away
    // after the run, so moving it is as good as the copy and writes nothing.
    if (std::rename(ToNativePath(temp).c_str(), ToNativePath(source).c_str()) == 0) return true;
    return CopyFileOver(temp, source);
}
