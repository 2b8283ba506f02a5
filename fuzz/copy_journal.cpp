// The copy journal's reader (patch/CopyJournal.h, ParseJournal) on a journal's bytes:
// what it reads has a header of kind 'J' and records of the kinds 'P', 'D' and 'M'
// only, and written out again (EncodeRecord) it reads back the same. For some inputs
// also the journal file (ReadJournal), which must read the same. The recovery's
// moves of files are not driven here: only the reading of its input.
#include <cstdio>

#include "fuzz/FuzzSupport.h"
#include "patch/CopyJournal.h"

namespace {
const char kPath[] = "CopyJournal";

std::string Line(const CopyJournal::Record& r) {
    return std::string(1, r.kind) + (r.existed ? "1" : "0") + "|" + r.target + "|" + r.backup + "|" + r.md5 + "\n";
}

std::string Describe(const CopyJournal::Record& header, const std::vector<CopyJournal::Record>& records) {
    std::string all = Line(header);
    for (const auto& r : records) all += Line(r);
    return all;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool files = fuzz::ThroughFiles(data, size);
    fuzz::InputCheck check(files ? fuzz::Writes::Files : fuzz::Writes::Nothing);
    const std::string text(reinterpret_cast<const char*>(data), size);
    CopyJournal::Record header;
    std::vector<CopyJournal::Record> records;
    const bool read = CopyJournal::ParseJournal(text, header, records);
    if (read) {
        if (header.kind != 'J') fuzz::Fail("a journal's header is not of kind J");
        std::string again = CopyJournal::EncodeRecord(header);
        for (const auto& r : records) {
            if (r.kind != 'P' && r.kind != 'D' && r.kind != 'M') fuzz::Fail("a journal record of an unknown kind");
            again += CopyJournal::EncodeRecord(r);
        }
        CopyJournal::Record headerAgain;
        std::vector<CopyJournal::Record> recordsAgain;
        if (!CopyJournal::ParseJournal(again, headerAgain, recordsAgain) ||
            Describe(headerAgain, recordsAgain) != Describe(header, records))
            fuzz::Fail("a journal written out again reads otherwise", again);
    }
    if (!files) return 0;

    fuzz::WriteInput(kPath, data, size);
    CopyJournal::Record headerFromFile;
    std::vector<CopyJournal::Record> recordsFromFile;
    const bool readFromFile = CopyJournal::ReadJournal(kPath, headerFromFile, recordsFromFile);
    if (readFromFile != read || (read && Describe(headerFromFile, recordsFromFile) != Describe(header, records)))
        fuzz::Fail("the journal file reads otherwise than its bytes");
    std::remove(kPath);
    return 0;
}
