// The whole-file INI reader (util/IniDocument.h) with its comment marker "#", the
// rules the manifest reader follows. Every item it keeps must be found again by
// ReadString under its section and key, with the value of the first item of that key.
#include <cstdio>
#include <map>

#include "fuzz/FuzzSupport.h"
#include "util/IniDocument.h"

namespace {
const char kPath[] = "fuzz.ini";
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::InputCheck check;
    fuzz::WriteInput(kPath, data, size);
    IniDocument doc;
    doc.LoadFile(kPath);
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
    std::remove(kPath);
    return 0;
}
