#pragma once
// A small persistent store of typed values under key paths of two roots. It lives
// in the user's configuration folder; the environment variable VQ_REGISTRY_FILE
// moves it (tests set it to a temporary file).
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

enum class RegistryRoot { CurrentUser, LocalMachine };

struct RegistryValue {
    enum class Type { Number, Text, Binary } type = Type::Text;
    std::uint32_t number = 0;
    std::string text;                 // UTF-8
    std::vector<unsigned char> bytes; // raw

    static RegistryValue OfNumber(std::uint32_t n) {
        RegistryValue v;
        v.type = Type::Number;
        v.number = n;
        return v;
    }
    static RegistryValue OfText(std::string s) {
        RegistryValue v;
        v.text = std::move(s);
        return v;
    }
    static RegistryValue OfBytes(const std::string& raw) {
        RegistryValue v;
        v.type = Type::Binary;
        v.bytes.assign(raw.begin(), raw.end());
        return v;
    }
};

// A key path with single backslashes between its names and none at either end:
// "\\Software\\\\Game\\" gives "Software\\Game".
std::string NormalizeRegistryKey(const std::string& keyPath);

// Missing key, value or unreadable store: nullopt.
std::optional<RegistryValue> RegistryRead(RegistryRoot root, const std::string& keyPath, const std::string& valueName);
// Creates the key path as needed. False when the store cannot be written.
bool RegistryWrite(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   const RegistryValue& value);
bool RegistryDeleteValue(RegistryRoot root, const std::string& keyPath, const std::string& valueName);
// True when the store is there but cannot be read as a store (it then reads as
// empty, and the next change keeps it aside as "<store>.corrupt").
bool RegistryStoreDamaged();
// Names of the direct subkeys of a key path (empty when missing).
std::vector<std::string> RegistrySubKeys(RegistryRoot root, const std::string& keyPath);
