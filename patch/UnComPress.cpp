#include "patch/UnComPress.h"

#include <lzma.h>
#include <sys/stat.h>
#include <zzip/zzip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "util/FileUtil.h"
#include "util/Log.h"
#include "util/PathSafety.h"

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

struct FileCloser {
    void operator()(std::FILE* f) const { if (f) std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenFile(const std::string& path, const char* mode) {
    return File(std::fopen(ToNativePath(path).c_str(), mode));
}

bool IsFolderName(const std::string& name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// The names of the entries that the central directory marks as symbolic links
// (made on a Unix host, file type S_IFLNK in the upper half of the external
// attributes). zziplib does not report the attributes, so they are read here; an
// archive whose directory cannot be read this way simply yields no names.
std::set<std::string> SymbolicLinkEntries(const std::string& archivePath) {
    std::set<std::string> links;
    File f = OpenFile(archivePath, "rb");
    if (!f || fseeko(f.get(), 0, SEEK_END) != 0) return links;
    const off_t size = ftello(f.get());
    if (size < 22) return links;
    const off_t tailSize = std::min<off_t>(size, 22 + 65535);
    std::vector<unsigned char> tail(static_cast<std::size_t>(tailSize));
    if (fseeko(f.get(), size - tailSize, SEEK_SET) != 0 ||
        std::fread(tail.data(), 1, tail.size(), f.get()) != tail.size())
        return links;
    std::size_t eocd = std::string::npos;
    for (std::size_t i = tail.size() - 22 + 1; i-- > 0;) {
        if (ReadLe32(&tail[i]) == 0x06054b50) {
            eocd = i;
            break;
        }
    }
    if (eocd == std::string::npos) return links;
    const std::uint32_t cdSize = ReadLe32(&tail[eocd + 12]);
    const std::uint32_t cdOffset = ReadLe32(&tail[eocd + 16]);
    if (static_cast<off_t>(cdOffset) + static_cast<off_t>(cdSize) > size) return links;
    std::vector<unsigned char> cd(cdSize);
    if (fseeko(f.get(), cdOffset, SEEK_SET) != 0 || std::fread(cd.data(), 1, cd.size(), f.get()) != cd.size())
        return links;
    std::size_t pos = 0;
    while (pos + 46 <= cd.size() && ReadLe32(&cd[pos]) == 0x02014b50) {
        const unsigned host = cd[pos + 5];
        const std::size_t nameLen = ReadLe16(&cd[pos + 28]);
        const std::size_t extraLen = ReadLe16(&cd[pos + 30]);
        const std::size_t commentLen = ReadLe16(&cd[pos + 32]);
        const std::uint32_t external = ReadLe32(&cd[pos + 38]);
        if (pos + 46 + nameLen > cd.size()) break;
        if (host == 3 && ((external >> 16) & S_IFMT) == S_IFLNK)
            links.insert(std::string(reinterpret_cast<const char*>(&cd[pos + 46]), nameLen));
        pos += 46 + nameLen + extraLen + commentLen;
    }
    return links;
}

struct ZzipDirCloser {
    void operator()(ZZIP_DIR* d) const { if (d) zzip_dir_close(d); }
};
struct ZzipFileCloser {
    void operator()(ZZIP_FILE* f) const { if (f) zzip_file_close(f); }
};

// Reads exactly length bytes unless the entry ends or fails first.
std::size_t ReadEntry(ZZIP_FILE* entry, char* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        zzip_ssize_t n = zzip_file_read(entry, buffer + done, length - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The raw LZMA1 decoder of the calling thread, reused so that its dictionary is
// allocated again only when a chunk needs a different size.
struct LzmaDecoder {
    lzma_stream stream = LZMA_STREAM_INIT;
    std::vector<unsigned char> in, out;
    ~LzmaDecoder() { lzma_end(&stream); }
};
LzmaDecoder& ThreadDecoder() {
    thread_local LzmaDecoder decoder;
    return decoder;
}

// Decodes one chunk's stream (packed bytes at the file's current position) into out.
bool DecodeChunk(std::FILE* in, std::uint64_t packed, std::uint32_t unpacked,
                 const unsigned char* props, std::FILE* out) {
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
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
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

bool RemoveFile(const std::string& path) {
    return std::remove(ToNativePath(path).c_str()) == 0;
}
} // namespace

char* SharedPieceBuffer(std::size_t bytes) {
    thread_local std::unique_ptr<char[]> buffer;
    thread_local std::size_t capacity = 0;
    if (bytes > capacity) {
        // Sized to the data, not to the 10 MiB bound: new memory costs on first touch.
        buffer.reset(new char[bytes]);
        capacity = bytes;
    }
    return buffer.get();
}

bool UnComPress(const std::string& archivePath, const std::string& destFolder) {
    if (archivePath.empty() || destFolder.empty()) return false;
    zzip_error_t error = ZZIP_NO_ERROR;
    std::unique_ptr<ZZIP_DIR, ZzipDirCloser> dir(zzip_dir_open(ToNativePath(archivePath).c_str(), &error));
    if (!dir) return false;

    // Every name is checked before the first byte is written: an archive that
    // names a path outside the destination is refused whole.
    std::vector<std::string> names;
    ZZIP_DIRENT dirent;
    while (zzip_dir_read(dir.get(), &dirent)) {
        std::string name = dirent.d_name ? dirent.d_name : "";
        std::string bare = name;
        while (!bare.empty() && (bare.back() == '/' || bare.back() == '\\')) bare.pop_back();
        if (!bare.empty() && !IsSafeRelativePath(bare)) {
            WriteLog("FILE=%s,LINE=%d ,Unzip Error, unsafe entry  Name =%s", __FILE__, __LINE__, name.c_str());
            return false;
        }
        names.push_back(std::move(name));
    }
    const std::set<std::string> links = SymbolicLinkEntries(archivePath);

    for (const std::string& name : names) {
        if (name.empty() || IsFolderName(name)) continue;
        if (links.count(name)) continue; // links are never created
        std::unique_ptr<ZZIP_FILE, ZzipFileCloser> entry(zzip_file_open(dir.get(), name.c_str(), ZZIP_CASELESS));
        if (!entry) continue; // e.g. a compression method other than stored or deflate
        ZZIP_STAT st;
        if (zzip_file_stat(entry.get(), &st) != 0) continue;
        if (st.st_size <= 0) continue;
        const std::size_t size = static_cast<std::size_t>(st.st_size);

        const std::string outPath = destFolder + "\\" + name;
        CreateFileDir(outPath, true);
        File out = OpenFile(outPath, "wb");
        if (!out) return false;
        char* buffer = SharedPieceBuffer(std::min(size, kPieceSize));
        for (std::size_t left = size; left > 0;) {
            const std::size_t piece = std::min(left, kPieceSize);
            if (ReadEntry(entry.get(), buffer, piece) != piece) return false;
            if (std::fwrite(buffer, 1, piece, out.get()) != piece) return false;
            left -= piece;
        }
        if (std::fclose(out.release()) != 0) return false;
    }
    return true;
}

bool CheckIsLzma(const std::string& path) {
    WriteLog("Start CheckIsLzma");
    File f = OpenFile(path, "rb");
    if (!f) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, CheckIsLzma error  Path =%s", __FILE__, __LINE__, path.c_str());
        return false;
    }
    unsigned char head[12];
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error, file read error  Path =%s", __FILE__, __LINE__, path.c_str());
        return false;
    }
    return std::memcmp(head, "LZMA", 4) == 0;
}

bool DoUnLzma(const std::string& relativePath) {
    WriteLog("Start DoUnLzma");
    if (relativePath.empty()) {
        WriteLog("FILE=%s,LINE=%d ,Analysis Error,DoUnLzma error  Path =%s", __FILE__, __LINE__, relativePath.c_str());
        return false;
    }
    const std::string source = kUnzipFolder + relativePath;
    const std::string temp = kLzmaTempFolder + relativePath;
    File in = OpenFile(source, "rb");
    if (!in) return false;
    CreateFileDir(temp, true);
    File out = OpenFile(temp, "wb");
    if (!out) return false;

    const std::int64_t size = GetFileLength64(source);
    if (size < 0) return false;
    std::int64_t offset = 0;
    while (offset < size) {
        unsigned char header[kLzmaHeader];
        if (fseeko(in.get(), offset, SEEK_SET) != 0 || std::fread(header, 1, 12, in.get()) != 12) return false;
        if (std::memcmp(header, "LZMA", 4) != 0) return false;
        const std::uint32_t unpacked = ReadLe32(header + 4);
        const std::uint32_t chunk = ReadLe32(header + 8);
        // Sizes come from the package: a chunk must fit in what is left of the file
        // and unpack to a sane amount, or it is refused before anything is allocated.
        if (chunk < kLzmaHeader || chunk > size - offset || unpacked > kMaxLzmaChunkUnpacked) {
            WriteLog("FILE=%s,LINE=%d ,Analysis Error, LZMA chunk size error  Path =%s,Offset=%lld", __FILE__,
                     __LINE__, source.c_str(), static_cast<long long>(offset));
            return false;
        }
        if (std::fread(header + 12, 1, 5, in.get()) != 5) return false;
        if (!DecodeChunk(in.get(), chunk - kLzmaHeader, unpacked, header + 12, out.get())) return false;
        offset += chunk;
    }
    in.reset();
    if (std::fclose(out.release()) != 0) return false;

    if (!RemoveFile(source)) return false;
    // The decoded file takes the source's place; the work folder is thrown away
    // after the run, so moving it is as good as the copy and writes nothing.
    if (std::rename(ToNativePath(temp).c_str(), ToNativePath(source).c_str()) == 0) return true;
    return CopyFileOver(temp, source);
}
