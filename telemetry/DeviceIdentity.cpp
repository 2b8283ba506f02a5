#include "telemetry/DeviceIdentity.h"

#include "checksum/VqChecksum.h"
#include "platform/Random.h"
#include "util/GameRegistry.h"
#include "util/StringUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

const char* const DEVICE_ID_KEY_PATH = "SOFTWARE\\Velnor\\QUORVENTIDE";
const char* const DEVICE_ID_VALUE_NAME = "deviceid_h1602965840";
const char* const GCLID_VALUE_NAME = "gclidshort";

namespace {

constexpr wchar_t ID_SEPARATOR = L'\x02';
constexpr std::size_t SERIAL_TEXT_LIMIT = 1023;

// Process-wide state is created on first use and never freed: analytics threads may
// still be running while static objects are destroyed at exit.
struct IdentityState {
    std::mutex rootLock;
    std::string root = "/";
    // Serialises read-compute-store so that two events posted together on a fresh
    // account do not each store (and send) an id of their own.
    std::mutex idLock;
};

IdentityState& State() {
    static IdentityState* state = new IdentityState;
    return *state;
}

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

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

// A serial as read from a device file: the file's own line end dropped, bounded,
// trimmed. Empty when the result does not start with a letter or digit.
std::string AcceptSerial(std::string text) {
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    if (text.size() > SERIAL_TEXT_LIMIT) text.resize(SERIAL_TEXT_LIMIT);
    text = TrimSerialText(text);
    if (text.empty() || !IsAsciiAlnum(static_cast<unsigned char>(text[0]))) return {};
    return text;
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

std::uint32_t PreferenceKeyHash(const std::string& key) {
    std::uint32_t hash = 5381;
    for (unsigned char c : key) hash = (hash * 33u) ^ c;
    return hash;
}

std::string PreferenceValueName(const std::string& key) {
    return key + "_h" + std::to_string(PreferenceKeyHash(key));
}

int ReadRegistryString(const std::string& valueName, const std::string& keyPath, std::wstring& output) {
    output.clear();
    std::optional<RegistryValue> value = GameRegistryRead(RegistryRoot::CurrentUser, keyPath, valueName);
    if (!value) return -1;
    switch (value->type) {
    case RegistryValue::Type::Binary: {
        if (value->bytes.size() > REGISTRY_READ_LIMIT) return -1;
        auto zero = std::find(value->bytes.begin(), value->bytes.end(), 0);
        output = Utf8ToWide(std::string(value->bytes.begin(), zero));
        return VQ_REG_BINARY;
    }
    case RegistryValue::Type::Text: {
        std::wstring text = Utf8ToWide(value->text);
        // Stored texts are measured as the game's store keeps them: UTF-16 with a
        // terminating zero.
        if ((text.size() + 1) * 2 > REGISTRY_READ_LIMIT) return -1;
        std::size_t zero = text.find(L'\0');
        if (zero != std::wstring::npos) text.resize(zero);
        output = text;
        return VQ_REG_SZ;
    }
    case RegistryValue::Type::Number:
        // A number has no text form here; callers see it as empty.
        return VQ_REG_DWORD;
    }
    return -1;
}

bool WriteRegistryString(const std::string& valueName, const std::string& keyPath, const std::wstring& text, int type) {
    RegistryValue value;
    std::string utf8 = WideToUtf8(text);
    if (type == VQ_REG_BINARY) {
        value.type = RegistryValue::Type::Binary;
        value.bytes.assign(utf8.begin(), utf8.end());
    } else {
        value.type = RegistryValue::Type::Text;
        value.text = utf8;
    }
    return GameRegistryWrite(RegistryRoot::CurrentUser, keyPath, valueName, value);
}

void SetSystemInfoRoot(const std::string& root) {
    IdentityState& state = State();
    std::lock_guard<std::mutex> lock(state.rootLock);
    state.root = root.empty() ? std::string("/") : root;
}

std::string GetSystemInfoRoot() {
    IdentityState& state = State();
    std::lock_guard<std::mutex> lock(state.rootLock);
    return state.root;
}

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

std::string TrimSerialText(const std::string& text) {
    if (text.empty() || IsAsciiAlnum(static_cast<unsigned char>(text[0]))) return text;
    std::size_t first = 0;
    while (first < text.size() && !IsAsciiAlnum(static_cast<unsigned char>(text[first]))) ++first;
    std::size_t end = text.size();
    while (end > first && !IsAsciiAlnum(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(first, end - first);
}

std::string ComputeMachineHash(const std::string& addressText, const std::string& serialText) {
    const std::string joined = addressText + serialText;
    if (joined.empty()) return {};
    std::string digest;
    if (!SharedSha1().HexDigestString(joined, digest)) return {};
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c); });
    return digest;
}

std::string MakeGuidText() {
    unsigned char b[16];
    if (!SystemRandomBytes(b, sizeof b)) return {};
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    unsigned long data1 = (static_cast<unsigned long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    unsigned data2 = (b[4] << 8) | b[5];
    unsigned data3 = (b[6] << 8) | b[7];
    char text[40];
    std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", data1, data2, data3, b[8],
                  b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::wstring ComputeNewDeviceId() {
    std::string hash = ComputeMachineHash(GetAdapterAddressText(), GetDiskSerialText());
    std::wstring id = L"UNITYPC";
    id += ID_SEPARATOR;
    id += Utf8ToWide(hash);
    id += ID_SEPARATOR;
    id += Utf8ToWide(MakeGuidText());
    return id;
}

std::wstring GetDeviceId() {
    IdentityState& state = State();
    std::lock_guard<std::mutex> lock(state.idLock);
    std::wstring stored;
    ReadRegistryString(DEVICE_ID_VALUE_NAME, DEVICE_ID_KEY_PATH, stored);
    if (!stored.empty()) return stored;
    std::wstring id = ComputeNewDeviceId();
    // Not stored: this event still carries the id; the next one computes another.
    WriteRegistryString(DEVICE_ID_VALUE_NAME, DEVICE_ID_KEY_PATH, id, VQ_REG_BINARY);
    return id;
}

std::wstring GetGclidField() {
    std::wstring value;
    ReadRegistryString(GCLID_VALUE_NAME, DEVICE_ID_KEY_PATH, value);
    if (value.empty()) return {};
    std::wstring field = L"gclid";
    field += ID_SEPARATOR;
    field += value;
    return field;
}
