#include "util/GameRegistry.h"

#include "platform/Process.h"
#include "platform/WineRegistry.h"

// Asked on every access rather than once: the install or the repair may put the
// game in place while the launcher runs.
bool GameRunsThroughWine() {
    return StartsThroughWine(kGameExecutable);
}

std::optional<RegistryValue> GameRegistryRead(RegistryRoot root, const std::string& keyPath,
                                              const std::string& valueName) {
    return GameRunsThroughWine() ? WineRegistryRead(root, keyPath, valueName) : RegistryRead(root, keyPath, valueName);
}

bool GameRegistryWrite(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                       const RegistryValue& value) {
    return GameRunsThroughWine() ? WineRegistryWrite(root, keyPath, valueName, value)
                                 : RegistryWrite(root, keyPath, valueName, value);
}

std::vector<std::string> GameRegistrySubKeys(RegistryRoot root, const std::string& keyPath) {
    return GameRunsThroughWine() ? WineRegistrySubKeys(root, keyPath) : RegistrySubKeys(root, keyPath);
}
