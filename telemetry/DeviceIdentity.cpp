#include "telemetry/DeviceIdentity.h"

#include "checksum/VqChecksum.h"
#include "platform/Random.h"
#include "util/GameRegistry.h"
#include "util/StringUtil.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

const char* const DEVICE_ID_KEY_PATH = "SOFTWARE\\Velnor\\QUORVENTIDE";
const char* const DEVICE_ID_VALUE_NAME = "deviceid_h1602965840";
const char* const GCLID_VALUE_NAME = "gclidshort";

namespace {

constexpr wchar_t ID_SEPARATOR = L'\x02';

// Process-wide state is created on first use and never freed: analytics threads may
// still be running while static objects are destroyed at exit.
struct IdentityState {
    std::mutex rootLock;
    std::string root = "/";
    // Serialises read-compute-store so that two events posted together on a fresh
    // account do not each store (and send) an id of their own.
    std::mutex idLock;
};

// The function-local static makes the first call thread-safe, whichever thread comes first.
IdentityState& State() {
    static IdentityState* state = new IdentityState;
    return *state;
}

} // namespace

// For "deviceid" the first step is 5381 * 33 = 177573, which xor 100 ('d') gives 177601; after the
// eighth byte the hash is 1602965840, the number in DEVICE_ID_VALUE_NAME. Unsigned arithmetic
// supplies the wrap-around, and reading the bytes as unsigned char keeps those above 127 from
// being sign-extended.
std::uint32_t PreferenceKeyHash(const std::string& key) {
    std::uint32_t hash = 5381;
    for (unsigned char c : key) hash = (hash * 33u) ^ c;
    return hash;
}

std::string PreferenceValueName(const std::string& key) {
    return key + "_h" + std::to_string(PreferenceKeyHash(key));
}

int ReadRegistryString(const std::string& valueName, const std::string& keyPath, std::wstring& output) {
    // Cleared before anything can fail, so callers may ignore the return value and test the text
    // alone.
    output.clear();
    std::optional<RegistryValue> value = GameRegistryRead(RegistryRoot::CurrentUser, keyPath, valueName);
    if (!value) return -1;
    switch (value->type) {
    case RegistryValue::Type::Binary: {
        // The limit counts the whole value, including bytes after the first zero that are dropped
        // below.
        if (value->bytes.size() > REGISTRY_READ_LIMIT) return -1;
        // Without a zero the search ends at the end of the value, and all of it is taken.
        auto zero = std::find(value->bytes.begin(), value->bytes.end(), 0);
        output = Utf8ToWide(std::string(value->bytes.begin(), zero));
        return VQ_REG_BINARY;
    }
    case RegistryValue::Type::Text: {
        std::wstring text = Utf8ToWide(value->text);
        // Stored texts are measured as the game's store keeps them: UTF-16 with a
        // terminating zero.
        if ((text.size() + 1) * 2 > REGISTRY_READ_LIMIT) return -1;
        // The size check above ran on the uncut text: 127 characters need (127 + 1) * 2 = 256
        // bytes and pass, 128 need 258 and are refused.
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
    // Returns a copy made under the lock, so a caller's path stays valid when the root is changed
    // later.
    return state.root;
}

std::string ComputeMachineHash(const std::string& addressText, const std::string& serialText) {
    // Either part may be empty and the other is hashed alone; there is no separator between them.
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

// Both separators are written even when the hash or the GUID is empty, so the parts keep their
// positions. A full id has 7 + 1 + 40 + 1 + 36 = 85 characters, well below the 256 bytes the read
// helper accepts.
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
    // Held until the new id is written, so a second thread waits here and then finds the stored
    // one.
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
