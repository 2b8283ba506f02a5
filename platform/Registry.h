#pragma once
// A small persistent store of typed values under key paths of two roots. It lives
// in the user's configuration folder; the environment variable VQ_REGISTRY_FILE
// moves it (tests set it to a temporary file).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class RegistryRoot { CurrentUser, LocalMachine };

struct RegistryValue {
    enum class Type { Number, Text, Binary } type = Type::Text;
    std::uint32_t number = 0;
    std::string text;                 // UTF-8
    std::vector<unsigned char> bytes; // raw
};

// Missing key, value or unreadable store: nullopt.
std::optional<RegistryValue> RegistryRead(RegistryRoot root, const std::string& keyPath, const std::string& valueName);
// Creates the key path as needed. False when the store cannot be written.
bool RegistryWrite(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   const RegistryValue& value);
bool RegistryDeleteValue(RegistryRoot root, const std::string& keyPath, const std::string& valueName);
// Names of the direct subkeys of a key path (empty when missing).
std::vector<std::string> RegistrySubKeys(RegistryRoot root, const std::string& keyPath);
