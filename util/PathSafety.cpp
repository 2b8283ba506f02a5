/*
 * Rejects a path by its first characters, then walks its components, treating both separators
 * alike on every platform.
 */
#include "util/PathSafety.h"

#include <string_view>

bool IsSafeRelativePath(const std::string& path) {
    if (path.empty()) return false;
    // C file functions stop at a zero byte and would use a shorter path than the one checked.
    if (path.find('\0') != std::string::npos) return false;
    if (path[0] == '/' || path[0] == '\\') return false;
    // A drive letter ("C:", "C:\x", "C:x") makes the path absolute or drive-relative.
    char first = path[0];
    if (path.size() >= 2 && path[1] == ':' && ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z')))
        return false;

    bool anyComponent = false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("\\/", start);
        if (end == std::string::npos) end = path.size();
        std::string_view component(path.data() + start, end - start);
        // Only whole components count: "a\..\b" fails at its second one, while "a..b" passes.
        if (component == "." || component == "..") return false;
        if (!component.empty()) anyComponent = true;
        start = end + 1;
    }
    return anyComponent;
}
