/*
 * Parses INI text line by line into sections and items, keeping the comments around them, and
 * answers lookups through hash indexes that hold positions in the vectors. LoadFile reads the file
 * and hands its text to LoadText, which calls AddSection for bracketed lines. Comment and blank
 * lines gather in a pending text that goes to the next section or item. Loads and reads return a
 * code, with the reason in a last-error text that a later success does not clear.
 */
#include "util/IniDocument.h"

#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

IniDocument::IniDocument() = default;
IniDocument::~IniDocument() = default;

// The pointer stays valid until the next load, which destroys the sections.
const IniDocument::Section* IniDocument::FindSection(const std::string& name) const {
    auto it = m_sectionIndex.find(name);
    return it == m_sectionIndex.end() ? nullptr : m_sections[it->second].get();
}

int IniDocument::LoadFile(const std::string& path) {
    // Cleared before the read, so a failed read leaves a document without sections.
    m_sections.clear();
    m_sectionIndex.clear();
    m_strFilePath = path;

    std::string text;
    if (path.empty() || !ReadFileLimited(path, SIZE_MAX, text)) {
        m_strLastError = "open" + path + " file failed";
        return 6;
    }
    return LoadText(text, path);
}

int IniDocument::LoadText(const std::string& text, const std::string& path) {
    m_sections.clear();
    m_sectionIndex.clear();
    m_strFilePath = path;

    // Keys before the first header go to this unnamed section at position 0; the first named
    // section gets position 1.
    m_sections.push_back(std::make_unique<Section>());
    m_sectionIndex.emplace(std::string(), 0);
    Section* current = m_sections.back().get();
    std::string pendingComment;
    const std::string& marker = m_strCommentMarker;

    std::string_view all(text);
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::string_view line = NextTrimmedLine(all, pos);

        if (line.empty()) {
            // Blank lines are kept as line feeds in the next entry's comment; those after the last
            // entry are dropped.
            pendingComment += '\n';
            continue;
        }
        // An empty marker means the document has no comments at all.
        if (!marker.empty() && line.compare(0, marker.size(), marker) == 0) {
            pendingComment.append(line);
            pendingComment += '\n';
            continue;
        }

        std::string_view content = line;
        std::string_view rightComment;
        if (!marker.empty()) {
            // The first marker cuts the line wherever it stands, so with "#" the line "path=a#b"
            // gives the value "a" and the right comment "b".
            std::size_t at = line.find(marker);
            if (at != std::string_view::npos) {
                content = TrimBlanks(line.substr(0, at));
                rightComment = TrimBlanks(line.substr(at + 1));
            }
        }

        if (!content.empty() && content[0] == '[') {
            if (int error = AddSection(content, rightComment, pendingComment, current)) return error;
        } else {
            // Only the first "=" splits: "a=b=c" gives the key "a" and the value "b=c".
            std::size_t eq = content.find('=');
            if (eq == std::string_view::npos) {
                m_strLastError = "parse line failed:" + std::string(content);
                return 5;
            }
            Item item;
            item.key = std::string(TrimBlanks(content.substr(0, eq)));
            item.value = std::string(TrimBlanks(content.substr(eq + 1)));
            item.comment = std::move(pendingComment);
            item.rightComment = std::string(rightComment);
            // Keys may repeat; a lookup finds the first.
            current->index.emplace(item.key, current->items.size());
            current->items.push_back(std::move(item));
        }
        // A moved-from string has unspecified content, so it is cleared before it gathers again.
        pendingComment.clear();
    }
    return 0;
}

int IniDocument::AddSection(std::string_view content, std::string_view rightComment, std::string& pendingComment,
                            Section*& current) {
    std::size_t close = content.find(']');
    if (close == std::string_view::npos) {
        m_strLastError = "no matched ] found";
        return 2;
    }
    if (close == 1) {
        m_strLastError = "section name is empty";
        return 3;
    }
    std::string name(TrimBlanks(content.substr(1, close - 1)));
    // Unlike keys, section names may not repeat; the load stops here and the sections read so far
    // remain.
    if (m_sectionIndex.count(name)) {
        m_strLastError = "section " + name + "already exist";
        return 4;
    }
    auto section = std::make_unique<Section>();
    section->name = name;
    section->comment = std::move(pendingComment);
    section->rightComment = std::string(rightComment);
    // The index entry takes the size before the push, which is the position the new section gets.
    m_sectionIndex.emplace(std::move(name), m_sections.size());
    m_sections.push_back(std::move(section));
    current = m_sections.back().get();
    return 0;
}

int IniDocument::ReadString(const std::string& section, const std::string& key, std::string& value,
                            std::string& comment) const {
    const Section* s = FindSection(section);
    if (!s) {
        m_strLastError = "not find the section " + section;
        return 9;
    }
    // The index leads to the first item with this key; later duplicates are reachable only through
    // the section's items.
    auto it = s->index.find(key);
    if (it == s->index.end()) {
        m_strLastError = "not find the key " + key;
        return 8;
    }
    const Item& item = s->items[it->second];
    value = item.value;
    comment = item.comment;
    return 0;
}

int IniDocument::ReadInt(const std::string& section, const std::string& key, int& value) const {
    std::string text;
    std::string comment;
    int code = ReadString(section, key, text, comment);
    // atoi's reading (white space, sign, digits), but a number out of range is
    // clamped instead of being undefined.
    errno = 0;
    long n = std::strtol(text.c_str(), nullptr, 10);
    if (n > INT_MAX) n = INT_MAX;
    if (n < INT_MIN) n = INT_MIN;
    value = static_cast<int>(n);
    return code;
}
