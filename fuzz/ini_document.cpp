// The whole-file INI reader (util/IniDocument.h) with its comment marker "#", the
// rules the manifest reader follows. Every item it keeps must be found again by
// ReadString under its section and key, with the value of the first item of that key;
// for some inputs, the text read as a file gives the same document.
#include <cstdio>
#include <map>

#include "fuzz/FuzzSupport.h"
#include "util/IniDocument.h"

namespace {
const char kPath[] = "fuzz.ini";

std::string Describe(const IniDocument& doc) {
    std::string all;
    for (const auto& section : doc.Sections()) {
        all += "[" + section->name + "]" + section->comment + "|" + section->rightComment + "\n";
        for (const auto& item : section->items)
            all += item.key + "=" + item.value + "|" + item.comment + "|" + item.rightComment + "\n";
    }
    return all;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool files = fuzz::ThroughFiles(data, size);
    fuzz::InputCheck check;
    IniDocument doc;
    const int loaded = doc.LoadText(std::string(reinterpret_cast<const char*>(data), size));
    std::string value, comment;
    for (const auto& section : doc.Sections()) {
        std::map<std::string, std::string> firstValues;
        for (const auto& item : section->items) {
            const std::string& first = firstValues.emplace(item.key, item.value).first->second;
            if (doc.ReadString(section->name, item.key, value, comment) != 0)
                fuzz::Fail("an item read from the file is not found", section->name + "/" + item.key);
            if (value != first) fuzz::Fail("ReadString gives another item's value", item.key);
            int number = 0;
            doc.ReadInt(section->name, item.key, number);
        }
    }
    doc.ReadString("Version", "Version", value, comment);
    if (!files) return 0;

    fuzz::WriteInput(kPath, data, size);
    IniDocument fromFile;
    if (fromFile.LoadFile(kPath) != loaded) fuzz::Fail("the file loads with another result", fromFile.LastError());
    if (Describe(fromFile) != Describe(doc)) fuzz::Fail("the file reads as another document than its text");
    std::remove(kPath);
    return 0;
}
