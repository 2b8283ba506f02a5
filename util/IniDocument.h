#pragma once
// A whole-file INI parser that keeps comments; used for the game file manifest.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class IniDocument {
public:
    struct Item {
        std::string key, value, comment, rightComment;
    };
    struct Section {
        std::string name, comment, rightComment;
        std::vector<Item> items;
        std::unordered_map<std::string, std::size_t> index; // key -> first item
    };

    IniDocument();
    ~IniDocument();

    void SetCommentMarker(const std::string& marker) { m_strCommentMarker = marker; }
    // 0 on success, else 2, 3, 4, 5 or 6 (see LastError()).
    int LoadFile(const std::string& path);
    // The same on a file's text in memory; path is what FilePath() gives.
    int LoadText(const std::string& text, const std::string& path = std::string());
    // 0, or 9 (no section) / 8 (no key) leaving the outputs unchanged.
    int ReadString(const std::string& section, const std::string& key, std::string& value, std::string& comment) const;
    int ReadInt(const std::string& section, const std::string& key, int& value) const;

    const std::string& LastError() const { return m_strLastError; }
    const std::string& FilePath() const { return m_strFilePath; }
    const std::vector<std::unique_ptr<Section>>& Sections() const { return m_sections; }
    const Section* FindSection(const std::string& name) const;

private:
    // A "[name]" line: opens the section (current), taking the pending comment.
    // 0, or the error code of LoadFile (2, 3, 4) with LastError() set.
    int AddSection(std::string_view content, std::string_view rightComment, std::string& pendingComment,
                   Section*& current);

    std::vector<std::unique_ptr<Section>> m_sections;
    std::unordered_map<std::string, std::size_t> m_sectionIndex;
    std::string m_strFilePath;
    std::string m_strCommentMarker = "#";
    mutable std::string m_strLastError;
};
