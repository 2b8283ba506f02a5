#pragma once
// A small game in three releases for the end-to-end tests, and a folder comparison
// that names the paths that differ (their contents are too long to print).
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>

// Relative path -> content.
using Files = std::map<std::string, std::string>;

// Reproducible bytes that do not compress well.
inline std::string Blob(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// Three releases: a large file changed in place (a delta), a text changed, a file
// removed, files added; game is the content of "client/QUORVENTIDE.exe".
inline Files Release10(const std::string& game) {
    return {{"client/QUORVENTIDE.exe", game},
            {"data/world.pak", Blob(600000, 7)},
            {"readme.txt", "version one"},
            {"old.dll", "removed in 1.1"}};
}
inline Files Release11(const std::string& game) {
    Files f = Release10(game);
    f.erase("old.dll");
    f["data/world.pak"].replace(1000, 5, "PATCH");
    f["readme.txt"] = "version one point one";
    f["new/added.txt"] = "added in 1.1";
    return f;
}
inline Files Release12(const std::string& game) {
    Files f = Release11(game);
    f["data/world.pak"].replace(300000, 4, "MORE");
    f["data/extra.bin"] = Blob(5000, 3);
    return f;
}

// Success, or a failure naming every path missing, extra or different.
inline ::testing::AssertionResult SameTree(const Files& actual, const Files& expected) {
    std::string diff;
    for (const auto& [path, content] : expected) {
        auto it = actual.find(path);
        if (it == actual.end())
            diff += " missing:" + path;
        else if (it->second != content)
            diff += " differs:" + path;
    }
    for (const auto& entry : actual)
        if (!expected.count(entry.first)) diff += " extra:" + entry.first;
    if (diff.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "folders differ:" << diff;
}
