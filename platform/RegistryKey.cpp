#include "platform/Registry.h"

std::string NormalizeRegistryKey(const std::string& keyPath) {
    std::string out;
    std::size_t i = 0;
    while (i < keyPath.size()) {
        std::size_t end = keyPath.find('\\', i);
        if (end == std::string::npos) {
            end = keyPath.size();
        }
        if (end > i) {
            if (!out.empty()) {
                out += '\\';
            }
            out.append(keyPath, i, end - i);
        }
        i = end + 1;
    }
    return out;
}
