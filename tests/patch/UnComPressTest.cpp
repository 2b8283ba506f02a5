// Package archives (written by libzip) and LZMA chunk files (liblzma's encoder).
#include <gtest/gtest.h>
#include <lzma.h>
#include <zip.h>

#include <functional>

#include "PatchTestSupport.h"
#include "patch/UnComPress.h"

using namespace patchtest;

namespace {
// Gives each test its own current folder, so the relative names of archives, output folders and
// Launch.log all land there. The order of the members matters: cwd needs temp's path, and being
// destroyed first it leaves the folder before temp removes it.
struct ArchiveTest : ::testing::Test {
    TempFolder temp;
    CurrentFolder cwd{temp.Path()};
};

// The log lines written since the last call.
struct LogCursor {
    // Set when the cursor is created, so it must be created after the setup and before the call
    // whose messages are wanted.
    std::size_t seen = LogText().size();
    std::string Next() {
        std::string all = LogText();
        // The clamp keeps substr from throwing if the log is shorter than at the last call.
        std::string fresh = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return fresh;
    }
};
} // namespace

TEST_F(ArchiveTest, ExtractsFilesAndSubfoldersSkipsFoldersAndEmptyEntries) {
    // The size is no multiple of a piece, so the last piece is a partial one.
    const std::string big = Bytes(25 * 1024 * 1024 + 123, 3); // three pieces: 10, 10 and 5 MiB
    ASSERT_TRUE(MakeZip("p.zip", {{"data/", "", -1, false, true},
                                  {"data/sub/file.bin", "content", ZIP_CM_STORE},
                                  {"empty.txt", ""},
                                  {"big.pak", big, ZIP_CM_DEFLATE},
                                  {"top.txt", "top", ZIP_CM_DEFLATE}}));
    // Longer than the new content, so an overwrite that did not shorten the file would leave a
    // tail behind.
    ASSERT_TRUE(WriteFile("out/top.txt", "an older, longer file that is replaced"));
    ASSERT_TRUE(UnComPress("p.zip", "out\\"));
    EXPECT_EQ("content", ReadFile("out/data/sub/file.bin"));
    EXPECT_EQ("top", ReadFile("out/top.txt"));
    // Compared inside EXPECT_TRUE so that a failure does not print 25 MiB of data.
    EXPECT_TRUE(ReadFile("out/big.pak") == big);
    EXPECT_FALSE(Exists("out/empty.txt"));
}

TEST_F(ArchiveTest, UnsupportedMethodIsSkippedAndSymbolicLinksAreNotCreated) {
    ASSERT_TRUE(MakeZip(
        "p.zip",
        {{"bz.bin", Bytes(5000, 4), ZIP_CM_BZIP2}, {"link", "/etc/passwd", ZIP_CM_STORE, true}, {"ok.txt", "ok"}}));
    // Skipping an entry does not count as an error: the call succeeds, and the entry after the
    // skipped ones is still extracted.
    ASSERT_TRUE(UnComPress("p.zip", "out"));
    EXPECT_EQ("ok", ReadFile("out/ok.txt"));
    EXPECT_FALSE(Exists("out/bz.bin"));
    EXPECT_FALSE(Exists("out/link"));
}

TEST_F(ArchiveTest, UnsafeEntryNamesRefuseTheWholeArchiveBeforeWriting) {
    const char* names[] = {"../evil.txt", "a/../../evil.txt", "/tmp/evil.txt", "a\\..\\..\\evil.txt",
                           "C:/evil.txt", "./evil.txt",       "../up/"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The bad name comes second on purpose. If entries were checked one at a time while
        // extracting, first.txt would already be in dest when the bad one is met.
        ASSERT_TRUE(MakeZip("slip.zip", {{"first.txt", "written first?"}, {name, "bad", ZIP_CM_STORE}}));
        ASSERT_TRUE(WriteFile("dest/keep.txt", "kept"));
        // Created anew for every name, so a message logged for an earlier name cannot satisfy this
        // check.
        LogCursor log;
        EXPECT_FALSE(UnComPress("slip.zip", "dest"));
        EXPECT_FALSE(Exists("dest/first.txt"));
        // The place where ../evil.txt, seen from dest, would end up.
        EXPECT_FALSE(Exists("evil.txt"));
        EXPECT_NE(std::string::npos, log.Next().find("Unzip Error, unsafe entry"));
        EXPECT_EQ((std::map<std::string, std::string>{{"keep.txt", "kept"}}), Snapshot("dest"));
    }
}

TEST_F(ArchiveTest, BrokenArchivesAndBadArguments) {
    ASSERT_TRUE(MakeZip("good.zip", {{"a.bin", Bytes(200000, 5), ZIP_CM_STORE}}));
    std::string bytes = ReadFile("good.zip");
    // A ZIP archive keeps its directory at the end, so the first half has none.
    ASSERT_TRUE(WriteFile("truncated.zip", bytes.substr(0, bytes.size() / 2)));
    ASSERT_TRUE(WriteFile("garbage.zip", "this is no archive at all"));
    EXPECT_FALSE(UnComPress("truncated.zip", "out"));
    EXPECT_FALSE(UnComPress("garbage.zip", "out"));
    EXPECT_FALSE(UnComPress("missing.zip", "out"));
    EXPECT_FALSE(UnComPress("", "out"));
    EXPECT_FALSE(UnComPress("good.zip", ""));
    EXPECT_FALSE(Exists("out/a.bin"));
    // The same archive and folder work with proper arguments, so the refusals above were due to
    // the input alone.
    EXPECT_TRUE(UnComPress("good.zip", "out"));
}

namespace {
// Reads a little-endian number: the bytes 50 4B 01 02 give 0x02014b50. Going through unsigned char
// keeps bytes from 0x80 up from being sign-extended, and the widening comes before the shift so
// that the top byte does not overflow an int. The caller must make sure that four bytes exist at
// the position.
std::uint32_t Get32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t Get16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// Overwrites four bytes in place, lowest first, so the string keeps its length and offsets found
// before stay valid.
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// Where an entry's record sits in the central directory and its data in the archive.
struct EntryPlaces {
    std::size_t central = 0; // the central directory record
    std::size_t local = 0;   // the local header
    std::size_t data = 0;    // the first byte of the (compressed) data
};
// Follows the archive's own records from the end of the file to the directory, then record by
// record to the name, and from there to the local header. It reads the plain 32-bit fields only,
// which is enough for the small archives made here.
EntryPlaces Locate(const std::string& zip, const std::string& name) {
    // Searched from the back because the end record is the last one in the archive; the start of
    // the directory stands 16 bytes into it.
    const std::size_t eocd = zip.rfind(std::string("PK\x05\x06", 4));
    std::size_t pos = Get32(zip, eocd + 16);
    // The loop ends at the first record with another signature, which is the end record once all
    // entries have been passed.
    while (Get32(zip, pos) == 0x02014b50) {
        const std::size_t nameLen = Get16(zip, pos + 28);
        if (zip.compare(pos + 46, nameLen, name) == 0) {
            EntryPlaces e;
            e.central = pos;
            e.local = Get32(zip, pos + 42);
            // The name and extra lengths are taken from the local header, since its extra field
            // may differ in length from the directory's. With a header at 0, a name of 9 bytes and
            // no extra field, the data begins at 30 + 9 = 39.
            e.data = e.local + 30 + Get16(zip, e.local + 26) + Get16(zip, e.local + 28);
            return e;
        }
        // A directory record has 46 fixed bytes followed by the name, the extra field and the
        // comment, all of variable length.
        pos += 46 + nameLen + Get16(zip, pos + 30) + Get16(zip, pos + 32);
    }
    ADD_FAILURE() << name << " not in the archive";
    return {};
}
} // namespace

// Each entry must come out with the size and CRC-32 the archive records for it: a
// damaged entry fails the extraction, and the file it would have replaced stays.
TEST_F(ArchiveTest, DamagedEntriesFailTheExtractionAndReplaceNothing) {
    const std::string stored = Bytes(70000, 11);
    const std::string deflated = Bytes(90000, 12);
    // stored.bin must remain the last entry, because the truncation case cuts right in front of
    // the directory. first.txt is intact in every case and precedes the damaged entry.
    ASSERT_TRUE(MakeZip("good.zip", {{"first.txt", "first", ZIP_CM_STORE},
                                     {"deflated.bin", deflated, ZIP_CM_DEFLATE},
                                     {"stored.bin", stored, ZIP_CM_STORE}}));
    const std::string good = ReadFile("good.zip");
    struct Case {
        const char* what;
        const char* entry;
        std::function<void(std::string&, const EntryPlaces&)> damage;
    };
    // Within a directory record, offset 16 holds the CRC-32, 20 the packed size and 24 the
    // unpacked size. The cases change either the data or one side of these records, so that the
    // two no longer agree.
    const Case cases[] = {
        {"a flipped byte in a stored entry", "stored.bin",
         [](std::string& z, const EntryPlaces& e) { z[e.data + 3000] ^= 0x20; }},
        {"a flipped byte in a deflated entry", "deflated.bin",
         [](std::string& z, const EntryPlaces& e) { z[e.data + 2000] ^= 0x01; }},
        {"a flipped byte in the last piece of a deflated entry", "deflated.bin",
         [](std::string& z, const EntryPlaces& e) { z[e.data + Get32(z, e.central + 20) - 10] ^= 0x40; }},
        {"a truncated stored entry", "stored.bin",
         [](std::string& z, const EntryPlaces& e) {
             // The last entry loses the end of its data; the records of the archive
             // agree with that, only the size it unpacks to does not.
             const std::size_t cut = 1000;
             const std::uint32_t packed = Get32(z, e.central + 20);
             const std::size_t eocd = z.rfind(std::string("PK\x05\x06", 4));
             const std::uint32_t cdAt = Get32(z, eocd + 16);
             ASSERT_EQ(e.data + packed, cdAt) << "the entry must be the last before the directory";
             // Everything behind the cut moves down by 1000 bytes, hence the "- cut" in the
             // positions of the directory record and the end record below. The local header lies
             // before the cut and stays where it was.
             z.erase(e.data + packed - cut, cut);
             // The packed size drops from 70000 to 69000 in both headers, and the end record gets
             // the directory's new start. The unpacked size is left at 70000.
             Put32(z, e.central - cut + 20, static_cast<std::uint32_t>(packed - cut));
             Put32(z, e.local + 18, static_cast<std::uint32_t>(packed - cut));
             Put32(z, eocd - cut + 16, static_cast<std::uint32_t>(cdAt - cut));
         }},
        {"a deflated entry larger than its recorded size", "deflated.bin",
         [](std::string& z, const EntryPlaces& e) { Put32(z, e.central + 24, Get32(z, e.central + 24) - 1); }},
        {"a deflated entry smaller than its recorded size", "deflated.bin",
         [](std::string& z, const EntryPlaces& e) { Put32(z, e.central + 24, Get32(z, e.central + 24) + 1); }},
        {"a stored entry with a wrong size in the central directory", "stored.bin",
         [](std::string& z, const EntryPlaces& e) {
             // Both sizes grow by 7, because a stored entry has equal ones; raising just one would
             // be a different kind of damage.
             Put32(z, e.central + 24, Get32(z, e.central + 24) + 7);
             Put32(z, e.central + 20, Get32(z, e.central + 20) + 7);
         }},
        {"a wrong CRC in the central directory", "stored.bin",
         [](std::string& z, const EntryPlaces& e) { Put32(z, e.central + 16, Get32(z, e.central + 16) ^ 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bad = good;
        // The places are looked up before the damage is done, while all the records can still be
        // followed.
        c.damage(bad, Locate(bad, c.entry));
        ASSERT_TRUE(WriteFile("bad.zip", bad));
        // Puts the old content back in each round, so the check below shows that this round's
        // failed extraction did not touch it.
        ASSERT_TRUE(WriteFile(std::string("out/") + c.entry, "the old file"));
        EXPECT_FALSE(UnComPress("bad.zip", "out"));
        EXPECT_TRUE(ReadFile(std::string("out/") + c.entry) == "the old file");
        // No temporary file is left beside it.
        for (const auto& [path, content] : Snapshot("out"))
            EXPECT_TRUE(path == "first.txt" || path == "stored.bin" || path == "deflated.bin") << path;
    }
    // The undamaged archive passes the same checks.
    EXPECT_TRUE(UnComPress("good.zip", "out"));
    EXPECT_TRUE(ReadFile("out/stored.bin") == stored);
    EXPECT_TRUE(ReadFile("out/deflated.bin") == deflated);
}

// Entry names written on Chinese Windows are code page 936; UTF-8 names stay.
TEST_F(ArchiveTest, EntryNamesInCodePage936BecomeUtf8) {
    // The first name holds two characters of two bytes each. The second byte of the latter, 0x44,
    // is also the ASCII letter D, so the conversion has to work on pairs. The other name is valid
    // UTF-8 already and must not be converted again.
    ASSERT_TRUE(MakeZip("p.zip", {{"data/\xB5\xD8\x88\x44.txt", "map", ZIP_CM_STORE},
                                  {"data/\xE4\xBD\xA0\xE5\xA5\xBD.txt", "hello", ZIP_CM_DEFLATE}}));
    ASSERT_TRUE(UnComPress("p.zip", "out"));
    EXPECT_EQ(ReadFile("out/data/\xE5\x9C\xB0\xE5\x9C\x96.txt"), "map");
    EXPECT_EQ(ReadFile("out/data/\xE4\xBD\xA0\xE5\xA5\xBD.txt"), "hello");
    EXPECT_EQ(Snapshot("out").size(), 3u); // the folder and the two files
}

// A name of 255 bytes (85 three-byte characters), the most a folder entry holds, is
// extracted, and an LZMA chunk file of that name is decoded in place.
TEST_F(ArchiveTest, NamesOfTheLongestLengthAreExtractedAndDecoded) {
    std::string name;
    // 85 times 3 bytes make 255. A temporary name formed by appending something to such a name
    // would be too long for the folder.
    for (int i = 0; i < 85; ++i) name += "\xE5\x9C\xB0";
    const std::string ascii(255, 'n');
    ASSERT_TRUE(MakeZip("p.zip", {{"data/" + name, "map", ZIP_CM_DEFLATE}, {ascii, "plain", ZIP_CM_STORE}}));
    ASSERT_TRUE(UnComPress("p.zip", "out"));
    EXPECT_EQ(ReadFile("out/data/" + name), "map");
    EXPECT_EQ(ReadFile("out/" + ascii), "plain");
    EXPECT_EQ(Snapshot("out").size(), 3u); // the folder and the two files: nothing left beside them

    const std::string content = Bytes(70000, 8);
    // DoUnLzma is given names relative to TempUpdata/Unzip and accepts a backslash as separator.
    ASSERT_TRUE(WriteFile("TempUpdata/Unzip/data/" + name, LzmaChunk(content)));
    ASSERT_TRUE(DoUnLzma("data\\" + name));
    EXPECT_TRUE(ReadFile("TempUpdata/Unzip/data/" + name) == content);
}

// Chunks made by other encoders: no end marker, the stream stopping at the chunk's
// declared size; and literal-context bits this decoder does not take.
TEST_F(ArchiveTest, LzmaChunksWithoutEndMarkerAndUnsupportedProperties) {
    const std::string data = Bytes(300000, 21);
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    options.ext_flags = 0; // no end marker
    lzma_set_ext_size(options, data.size());
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Deliberately larger than the input, because the encoder fails when its output does not fit.
    // The string is cut to the bytes really written afterwards.
    std::string packed(data.size() + data.size() / 2 + 4096, '\0');
    std::size_t pos = 0;
    ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                     reinterpret_cast<std::uint8_t*>(packed.data()), &pos, packed.size()),
              LZMA_OK);
    packed.resize(pos);
    // The five property bytes are made from the same options as the stream, so they describe it
    // correctly.
    lzma_filter plain[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::uint8_t props[5];
    ASSERT_EQ(lzma_properties_encode(&plain[0], props), LZMA_OK);
    // The chunk header is 17 bytes long: 4 of magic, 4 for the unpacked size, 4 for the chunk size
    // and 5 of properties. The chunk size includes the header itself.
    const std::string header =
        "LZMA" + Le32(static_cast<std::uint32_t>(data.size())) + Le32(static_cast<std::uint32_t>(17 + packed.size()));
    const std::string chunk = header + std::string(reinterpret_cast<const char*>(props), 5) + packed;
    // With two chunks in a row, the decoder has to stop the first at its declared size and then
    // find the second header directly behind it.
    ASSERT_TRUE(WriteFile("TempUpdata/Unzip/plain.pak", chunk + chunk));
    EXPECT_TRUE(DoUnLzma("plain.pak"));
    EXPECT_TRUE(ReadFile("TempUpdata/Unzip/plain.pak") == data + data);

    // lc = 8 (properties byte (pb * 5 + lp) * 9 + lc), which the SDK's encoder allows.
    std::string wide = chunk;
    // Byte 12 is the first property byte, after the magic and the two sizes. Here it becomes (2 *
    // 5 + 0) * 9 + 8 = 98, while the rest of the chunk stays as it was.
    wide[12] = static_cast<char>((2 * 5 + 0) * 9 + 8);
    ASSERT_TRUE(WriteFile("TempUpdata/Unzip/wide.pak", wide));
    LogCursor log;
    EXPECT_FALSE(DoUnLzma("wide.pak"));
    EXPECT_NE(std::string::npos, log.Next().find("LZMA properties not supported lc=8"));
    EXPECT_TRUE(ReadFile("TempUpdata/Unzip/wide.pak") == wide);
}

TEST_F(ArchiveTest, CheckIsLzmaNeedsTwelveBytes) {
    // Exactly the minimum: the magic and two sizes. That both sizes are zero does not matter to
    // this check.
    ASSERT_TRUE(WriteFile("twelve", std::string("LZMA") + std::string(8, '\0')));
    ASSERT_TRUE(WriteFile("eleven", std::string("LZMA") + std::string(7, '\0')));
    ASSERT_TRUE(WriteFile("plain", "VQCP" + std::string(20, 'x')));
    LogCursor log;
    EXPECT_TRUE(CheckIsLzma("twelve"));
    EXPECT_FALSE(CheckIsLzma("plain"));
    // Covers both calls above: a file that is long enough but lacks the magic is an ordinary
    // answer and logs no error. A file that is too short or absent does log one, each with its own
    // text.
    EXPECT_EQ(std::string::npos, log.Next().find("FILE="));
    EXPECT_FALSE(CheckIsLzma("eleven"));
    EXPECT_NE(std::string::npos, log.Next().find("Analysis Error, file read error  Path =eleven"));
    EXPECT_FALSE(CheckIsLzma("absent"));
    EXPECT_NE(std::string::npos, log.Next().find("Analysis Error, CheckIsLzma error  Path =absent"));
}

TEST_F(ArchiveTest, DoUnLzmaConcatenatesTheChunksInPlace) {
    // The lengths differ, so a decoder that reused the first chunk's size for the second would be
    // noticed.
    const std::string a = Bytes(700000, 6), b = Bytes(300001, 7);
    ASSERT_TRUE(WriteFile("TempUpdata/Unzip/dir/f.pak", LzmaChunk(a) + LzmaChunk(b)));
    ASSERT_TRUE(DoUnLzma("dir\\f.pak"));
    EXPECT_TRUE(ReadFile("TempUpdata/Unzip/dir/f.pak") == a + b);
}

TEST_F(ArchiveTest, DoUnLzmaRefusesBadChunksAndLeavesTheSourceUnchanged) {
    const std::string good = LzmaChunk(Bytes(100000, 8));
    std::string corrupt = LzmaChunk(Bytes(100000, 9));
    // Starts behind the 17-byte header, so the magic and sizes remain right and only the stream is
    // damaged. XOR with a nonzero value changes every byte it is applied to.
    for (std::size_t i = 40; i < corrupt.size(); i += 97) corrupt[i] ^= 0x5A;
    // The chunk size is honest, 17 bytes of header and 23 of data making 40, so the unpacked size
    // is the only thing wrong.
    std::string huge =
        "LZMA" + Le32(0xFFFFFFF0u) + Le32(40) + std::string("\x5D\x00\x00\x80\x00", 5) + std::string(23, '\0');
    // Bytes 4 to 7 of a chunk hold its unpacked size and bytes 8 to 11 its chunk size. In the last
    // case the chunk size is lowered by 60 and the data shortened to match: 8 + 4 + (size - 72) =
    // size - 60. The chunk therefore fits the file exactly, and only decoding shows that the
    // stream ends too early.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"second chunk without magic", good + "LZMB" + good.substr(4)},
        {"sizes beyond the file",
         good.substr(0, 8) + Le32(static_cast<std::uint32_t>(good.size() + 50)) + good.substr(12)},
        {"header cut short", good + "LZMA" + Le32(5)},
        {"chunk size below its header", "LZMA" + Le32(0) + Le32(0) + std::string(40, '\0')},
        {"unpacked size above the bound", huge},
        {"corrupt stream", corrupt},
        {"stream shorter than its unpacked size",
         good.substr(0, 8) + Le32(static_cast<std::uint32_t>(good.size() - 60)) + good.substr(12, good.size() - 72)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile("TempUpdata/Unzip/f.pak", c.bytes));
        EXPECT_FALSE(DoUnLzma("f.pak"));
        // Holds even where a good first chunk comes before the bad one: no partly decoded result
        // may replace the source.
        EXPECT_TRUE(ReadFile("TempUpdata/Unzip/f.pak") == c.bytes);
    }
    LogCursor log;
    EXPECT_FALSE(DoUnLzma(""));
    EXPECT_NE(std::string::npos, log.Next().find("Analysis Error,DoUnLzma error  Path ="));
    EXPECT_FALSE(DoUnLzma("absent.pak"));
}
