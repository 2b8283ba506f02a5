#pragma once
// The registry of a wine prefix: what a Windows program run through wine stores
// for itself. Reads parse the prefix's "system.reg" (local machine) and "user.reg"
// (current user) text files and never change them; writes go through wine's own
// "reg add", so that a running wine keeps its registry whole.
#include <optional>
#include <string>
#include <vector>

#include "platform/Registry.h"

// $WINEPREFIX, else "~/.wine"; empty when neither can be told.
std::string WinePrefixFolder();

// Missing prefix, file, key or value: nullopt. Strings (also "str(n):") and the
// text types of "hex(n):" (1, 2, 7, taken as UTF-16) read as text, "dword:" and a
// four-byte "hex(4):" as a number, every other "hex:" or "hex(n):" as raw bytes.
std::optional<RegistryValue> WineRegistryRead(RegistryRoot root, const std::string& keyPath,
                                              const std::string& valueName);
// Names of the direct subkeys of a key path (empty when missing).
std::vector<std::string> WineRegistrySubKeys(RegistryRoot root, const std::string& keyPath);
// Runs "wine reg add KEY /v NAME /t TYPE /d DATA /f" and waits for it. True when it
// succeeded; the value then reads back at once, even before wine has saved its
// files. False when wine is missing or fails, or the value cannot be given to it (a
// text holding a zero or a line break).
bool WineRegistryWrite(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                       const RegistryValue& value);
