// The machine facts on Linux, read from the system's files under the system info
// root: the adapters in sys/class/net, the disks in sys/block and the serials udev
// recorded in run/udev/data.
#include "telemetry/DeviceIdentity.h"
#include "telemetry/MachineFactsText.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

bool IsHexDigit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Small system files only: reads at most limit bytes; false when it cannot be opened.
bool ReadSmallFile(const std::filesystem::path& path, std::string& text, std::size_t limit = 4096) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return !in.bad();
}

// Entry names of a folder, sorted; empty when it cannot be listed.
std::vector<std::string> SortedEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    while (!ec && it != end) {
        names.push_back(it->path().filename().string());
        it.increment(ec);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::filesystem::path UnderRoot(const std::string& relative) {
    return std::filesystem::path(GetSystemInfoRoot()) / relative;
}

// "aa:bb:cc:dd:ee:ff" (surrounding blanks allowed) -> "AA-BB-CC-DD-EE-FF"; empty for
// anything else, and for the all-zero address of adapters without hardware.
std::string FormatHardwareAddress(const std::string& raw) {
    std::size_t first = raw.find_first_not_of(" \t\r\n");
    std::size_t last = raw.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    std::string text = raw.substr(first, last - first + 1);
    if (text.size() != 17) return {};
    bool allZero = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (i % 3 == 2) {
            if (c != ':' && c != '-') return {};
            text[i] = '-';
            continue;
        }
        if (!IsHexDigit(c)) return {};
        if (c != '0') allZero = false;
        if (c >= 'a' && c <= 'f') text[i] = static_cast<char>(c - 'a' + 'A');
    }
    return allZero ? std::string() : text;
}

// A serial as read from a device file: the file's own line end dropped, then
// accepted as any disk's serial.
std::string AcceptSerial(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return AcceptSerialText(text);
}

// The serial that udev recorded for a block device ("E:ID_SERIAL_SHORT=...").
std::string UdevSerial(const std::string& blockName) {
    std::string dev;
    if (!ReadSmallFile(UnderRoot("sys/block") / blockName / "dev", dev)) return {};
    while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' ')) dev.pop_back();
    if (dev.empty() || dev.find('/') != std::string::npos) return {};
    std::string data;
    if (!ReadSmallFile(UnderRoot("run/udev/data") / ("b" + dev), data, 64 * 1024)) return {};
    std::istringstream lines(data);
    std::string line;
    const std::string key = "E:ID_SERIAL_SHORT=";
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    }
    return {};
}

} // namespace

std::string GetAdapterAddressText() {
    const std::filesystem::path netFolder = UnderRoot("sys/class/net");
    for (const std::string& name : SortedEntries(netFolder)) {
        if (name == "lo") continue;
        std::string raw;
        if (!ReadSmallFile(netFolder / name / "address", raw, 256)) continue;
        std::string text = FormatHardwareAddress(raw);
        if (!text.empty()) return text;
    }
    return {};
}

std::string GetDiskSerialText() {
    const std::filesystem::path blockFolder = UnderRoot("sys/block");
    for (const std::string& name : SortedEntries(blockFolder)) {
        for (const char* relative : {"device/serial", "serial"}) {
            std::string raw;
            if (!ReadSmallFile(blockFolder / name / relative, raw, SERIAL_TEXT_LIMIT + 2)) continue;
            std::string serial = AcceptSerial(raw);
            if (!serial.empty()) return serial;
        }
        std::string serial = AcceptSerial(UdevSerial(name));
        if (!serial.empty()) return serial;
    }
    return {};
}
