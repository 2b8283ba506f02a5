#include "platform/WineRegistry.h"

// On Windows the game keeps its keys in the system's registry, which is the
// launcher's own: the wine view is the plain one.

std::string WinePrefixFolder() {
    return {};
}

std::optional<RegistryValue> WineRegistryRead(RegistryRoot root, const std::string& keyPath,
                                              const std::string& valueName) {
    return RegistryRead(root, keyPath, valueName);
}

std::vector<std::string> WineRegistrySubKeys(RegistryRoot root, const std::string& keyPath) {
    return RegistrySubKeys(root, keyPath);
}

bool WineRegistryWrite(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                       const RegistryValue& value) {
    return RegistryWrite(root, keyPath, valueName, value);
}
