#pragma once
// The game's own registry keys (its settings, the device id it shares with the
// launcher, the runtime's uninstall entries). When the game is started through wine
// they live in the wine prefix, where the game reads and writes them; with a native
// game, or without wine, in the launcher's private store.
#include <optional>
#include <string>
#include <vector>

#include "platform/Registry.h"

// The game's executable, relative to the launcher's folder.
inline constexpr const char* kGameExecutable = "..\\client\\QUORVENTIDE.exe";

// True when the game's start would go through wine (a Windows executable, wine in
// PATH); false for a native game, a missing one, or without wine.
bool GameRunsThroughWine();

// As RegistryRead, RegistryWrite and RegistrySubKeys, in the store the game uses.
std::optional<RegistryValue> GameRegistryRead(RegistryRoot root, const std::string& keyPath,
                                              const std::string& valueName);
bool GameRegistryWrite(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                       const RegistryValue& value);
std::vector<std::string> GameRegistrySubKeys(RegistryRoot root, const std::string& keyPath);
