#pragma once
// Key-by-key reads of INI ("profile") files. Section and key names match without
// regard to case; values are trimmed. Parsed files are cached by path, device,
// inode, size, modification and change time (nanoseconds); a file changed less than
// two seconds before it was read is read again at its next lookup, since a change
// within one time-stamp tick may leave all of those as they were. The profile writer
// drops the entry of the file it writes. Paths may use backslashes.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Copies the value (or the default when the file, section or key is missing) cut to
// capacity - 1 bytes into buffer, zero-terminated; returns the number of bytes copied.
std::size_t ReadProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                              std::size_t capacity, const char* path);
// The leading decimal integer of the value (like atoi), or the default when missing.
int ReadProfileInt(const char* section, const char* key, int defaultValue, const char* path);
// Writes the value as "%d" text, creating the file, section or key when missing.
bool WriteProfileInt(const char* section, const char* key, int value, const char* path);
// What WriteProfileInt writes, on a file's text in memory (empty for a missing file):
// out is the text with the key set. False (out unchanged) for a section or key name
// that would change the file's structure, or a text larger than a profile file may be.
bool SetProfileIntInText(const std::string& text, const char* section, const char* key, int value, std::string& out);

// One file read once for many lookups in a row (a description of thousands of keys),
// by the same rules as the functions above, without a look at the file per key. A
// file that cannot be read reads as empty: every lookup gives its default.
class ProfileFile {
public:
    explicit ProfileFile(const char* path);
    // The same rules on a file's text in memory (one larger than a profile file may
    // be reads as empty).
    static ProfileFile FromText(const std::string& text);
    ProfileFile(ProfileFile&&) noexcept;
    ~ProfileFile();
    // As ReadProfileString and ReadProfileInt.
    std::size_t ReadString(const char* section, const char* key, const char* defaultValue, char* buffer,
                           std::size_t capacity) const;
    int ReadInt(const char* section, const char* key, int defaultValue) const;
    // The names of the sections in file order, as written there (trimmed), each once:
    // a repeated section is the first one's. Empty for a file that could not be read.
    const std::vector<std::string>& SectionNames() const;

private:
    struct Parsed;
    std::unique_ptr<Parsed> m_parsed;
};
