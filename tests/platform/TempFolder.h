/*
 * Creates a folder on construction, hands out paths below it as plain strings for the tests to
 * use, and deletes the tree on destruction.
 */
#pragma once
// A temporary folder for one test, removed with everything in it afterwards.
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TestServers.h"

class TempFolder {
public:
    TempFolder() : m_path(MakeTempDir("vqplatform-")) {}
    ~TempFolder() {
        std::error_code ec;
        // Read-only files left by a test must not stop the clean-up.
        for (auto& e : std::filesystem::recursive_directory_iterator(Utf8Path(m_path), ec)) {
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        RemoveTree(m_path);
    }
    // A copy would hold the same path, and the first of the two destroyed would remove the folder
    // under the other.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    std::string Write(const std::string& name, const std::string& content) const {
        std::string p = *this / name;
        // The unnamed stream closes at the end of this statement, so the bytes are flushed before
        // the path is returned; folders in the name must already exist.
        std::ofstream(Utf8Path(p), std::ios::binary) << content;
        return p;
    }
    // A file that cannot be opened reads as an empty string.
    static std::string Read(const std::string& path) {
        std::ifstream in(Utf8Path(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_path;
};
