#include "platform/Registry.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/Text.h"
#include "platform/win32/WidePath.h"

// The store is the system's registry. Text is REG_SZ, numbers REG_DWORD, bytes
// REG_BINARY. Reads under the local machine look in the 64-bit view first and then in
// the 32-bit one, where a 32-bit program's installer writes (its uninstall entry,
// say); writes go to the 64-bit view.

namespace {

constexpr std::size_t kMaxValueBytes = 1u << 20;

// Where a root's keys are: the system's root, or, in a test build with
// VQ_REGISTRY_FILE set, a key of the current user's of that value's own, so that
// tests neither touch the real keys nor meet each other's.
struct Place {
    HKEY root;
    std::wstring prefix; // before every key path; empty for none
    bool views;          // the local machine's two views
};

#ifdef VQ_TEST_SEAMS
// The test store's key: a hash of the variable's value, which may be a path of any
// length and any characters.
std::wstring TestStoreKey() {
    const char* file = std::getenv("VQ_REGISTRY_FILE");
    if (file == nullptr || file[0] == '\0') return {};
    std::uint64_t hash = 14695981039346656037ull; // 64-bit FNV-1a
    for (const char* p = file; *p != '\0'; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 1099511628211ull;
    }
    wchar_t name[64];
    std::swprintf(name, sizeof name / sizeof name[0], L"Software\\QuorventideTestStores\\%016llx",
                  static_cast<unsigned long long>(hash));
    return name;
}
#endif

Place PlaceOf(RegistryRoot root) {
    const bool machine = root == RegistryRoot::LocalMachine;
#ifdef VQ_TEST_SEAMS
    if (std::wstring store = TestStoreKey(); !store.empty())
        return {HKEY_CURRENT_USER, store + (machine ? L"\\HKLM" : L"\\HKCU"), false};
#endif
    return {machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, {}, machine};
}

std::wstring KeyOf(const Place& place, const std::string& keyPath) {
    const std::wstring key = Utf8ToWide(NormalizeRegistryKey(keyPath));
    if (place.prefix.empty()) return key;
    return key.empty() ? place.prefix : place.prefix + L"\\" + key;
}

// The views a read looks in, in order (0: the only one).
std::vector<REGSAM> ReadViews(const Place& place) {
    if (place.views) return {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
    return {0};
}

REGSAM WriteView(const Place& place) {
    return place.views ? KEY_WOW64_64KEY : 0;
}

class Key {
public:
    Key() = default;
    ~Key() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    bool Open(HKEY root, const std::wstring& path, REGSAM access) {
        return RegOpenKeyExW(root, path.c_str(), 0, access, &m_key) == ERROR_SUCCESS;
    }
    bool Create(HKEY root, const std::wstring& path, REGSAM access) {
        return RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &m_key,
                               nullptr) == ERROR_SUCCESS;
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

std::string TextOf(const std::vector<BYTE>& data) {
    std::wstring units(data.size() / sizeof(wchar_t), L'\0');
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(units.size() * sizeof(wchar_t)),
              reinterpret_cast<BYTE*>(units.data()));
    // The terminating zero that a string value is stored with is no part of it.
    while (!units.empty() && units.back() == L'\0') units.pop_back();
    return WideToUtf8(units);
}

std::optional<RegistryValue> QueryValue(HKEY key, const std::wstring& name) {
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS r = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data;
    // The value may grow between the two calls: asked again until it fits.
    while (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) {
        data.resize(size);
        DWORD got = size;
        r = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.empty() ? nullptr : data.data(), &got);
        if (r == ERROR_SUCCESS) {
            data.resize(got);
            break;
        }
        if (r == ERROR_MORE_DATA) size = std::max<DWORD>(got, size + 256);
    }
    if (r != ERROR_SUCCESS) return std::nullopt;
    RegistryValue value;
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        value.type = RegistryValue::Type::Text;
        value.text = TextOf(data);
    } else if (type == REG_DWORD && data.size() == 4) {
        value.type = RegistryValue::Type::Number;
        value.number = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
                       (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    } else {
        value.type = RegistryValue::Type::Binary;
        value.bytes.assign(data.begin(), data.end());
    }
    return value;
}

} // namespace

std::optional<RegistryValue> RegistryRead(RegistryRoot root, const std::string& keyPath, const std::string& valueName) {
    try {
        const Place place = PlaceOf(root);
        const std::wstring key = KeyOf(place, keyPath);
        const std::wstring name = Utf8ToWide(valueName);
        for (REGSAM view : ReadViews(place)) {
            Key open;
            if (!open.Open(place.root, key, KEY_QUERY_VALUE | view)) continue;
            if (auto value = QueryValue(open.Get(), name)) return value;
        }
    } catch (...) {}
    return std::nullopt;
}

bool RegistryWrite(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   const RegistryValue& value) {
    try {
        if (NormalizeRegistryKey(keyPath).empty() || value.text.size() > kMaxValueBytes ||
            value.bytes.size() > kMaxValueBytes)
            return false;
        const Place place = PlaceOf(root);
        Key key;
        if (!key.Create(place.root, KeyOf(place, keyPath), KEY_SET_VALUE | WriteView(place))) return false;
        const std::wstring name = Utf8ToWide(valueName);
        LSTATUS r = ERROR_INVALID_PARAMETER;
        switch (value.type) {
        case RegistryValue::Type::Number: {
            const DWORD number = value.number;
            r = RegSetValueExW(key.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                               sizeof number);
            break;
        }
        case RegistryValue::Type::Text: {
            const std::wstring text = Utf8ToWide(value.text);
            r = RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
            break;
        }
        case RegistryValue::Type::Binary:
            r = RegSetValueExW(key.Get(), name.c_str(), 0, REG_BINARY, value.bytes.data(),
                               static_cast<DWORD>(value.bytes.size()));
            break;
        }
        return r == ERROR_SUCCESS;
    } catch (...) {
        return false;
    }
}

bool RegistryDeleteValue(RegistryRoot root, const std::string& keyPath, const std::string& valueName) {
    try {
        const Place place = PlaceOf(root);
        const std::wstring key = KeyOf(place, keyPath);
        const std::wstring name = Utf8ToWide(valueName);
        // Where a read would find it.
        for (REGSAM view : ReadViews(place)) {
            Key open;
            if (open.Open(place.root, key, KEY_SET_VALUE | view) &&
                RegDeleteValueW(open.Get(), name.c_str()) == ERROR_SUCCESS)
                return true;
        }
    } catch (...) {}
    return false;
}

bool RegistryStoreDamaged() {
    // The system keeps its registry whole itself.
    return false;
}

std::vector<std::string> RegistrySubKeys(RegistryRoot root, const std::string& keyPath) {
    std::vector<std::string> names;
    try {
        const Place place = PlaceOf(root);
        const std::wstring key = KeyOf(place, keyPath);
        std::map<std::string, std::string> found; // lower name -> name, as the first view has it
        for (REGSAM view : ReadViews(place)) {
            Key open;
            if (!open.Open(place.root, key, KEY_ENUMERATE_SUB_KEYS | view)) continue;
            wchar_t name[256]; // key names have at most 255 characters
            for (DWORD index = 0;; ++index) {
                DWORD length = sizeof name / sizeof name[0];
                const LSTATUS r = RegEnumKeyExW(open.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
                if (r == ERROR_NO_MORE_ITEMS) break;
                if (r != ERROR_SUCCESS) continue;
                std::string utf8 = WideToUtf8(std::wstring_view(name, length));
                found.emplace(AsciiLower(utf8), std::move(utf8));
            }
        }
        for (auto& [lower, name] : found) names.push_back(std::move(name));
    } catch (...) {
        names.clear();
    }
    return names;
}
