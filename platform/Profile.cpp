#include "platform/Profile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileIo.h"
#include "platform/FileStamp.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace {

// Profile files are small configuration files; anything larger is not one.
constexpr off_t kMaxProfileBytes = 64 << 20;
constexpr std::size_t kMaxCachedFiles = 64;

struct ParsedProfile {
    // Lower-case section name -> lower-case key -> value. The first section of a
    // name and the first key of a name within it win.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> sections;
    // The section names as written, in file order, without repeats.
    std::vector<std::string> names;
};

// The lines of a text, without their line ends ("\n", "\r\n" or a lone "\r") and
// without a leading UTF-8 byte order mark; views into the text.
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t pos = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (pos < text.size()) {
        // The first of "\n" and "\r", by the library's scans rather than a loop of
        // our own: a profile is read at every start and lookup.
        const char* begin = text.data() + pos;
        const char* lf = static_cast<const char*>(std::memchr(begin, '\n', text.size() - pos));
        const std::size_t span = lf != nullptr ? static_cast<std::size_t>(lf - begin) : text.size() - pos;
        const char* cr = static_cast<const char*>(std::memchr(begin, '\r', span));
        const std::size_t end = pos + (cr != nullptr ? static_cast<std::size_t>(cr - begin) : span);
        lines.push_back(text.substr(pos, end - pos));
        pos = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

// "[name]" -> true and the trimmed name. A line missing its ']' still opens a
// section named by the rest of the line.
bool ParseSectionLine(std::string_view line, std::string_view* name) {
    line = TrimBlanks(line);
    if (line.empty() || line[0] != '[') {
        return false;
    }
    *name = TrimBlanks(line.substr(1, line.find(']') - 1)); // to the end when there is no ']'
    return true;
}

// "key = value" -> true, the trimmed key and value. Comments (';') and lines
// without '=' are not keys.
bool ParseKeyLine(std::string_view line, std::string_view* key, std::string_view* value) {
    line = TrimBlanks(line);
    if (line.empty() || line[0] == ';' || line[0] == '[') {
        return false;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    *key = TrimBlanks(line.substr(0, eq));
    *value = TrimBlanks(line.substr(eq + 1));
    return !key->empty();
}

// The text is read through views: only what is kept is copied.
std::shared_ptr<ParsedProfile> Parse(const std::string& text) {
    auto parsed = std::make_shared<ParsedProfile>();
    std::unordered_map<std::string, std::string>* current = nullptr;
    for (const std::string_view line : SplitLines(text)) {
        std::string_view name, key, value;
        if (ParseSectionLine(line, &name)) {
            std::string lower = AsciiLower(name);
            // A repeated section adds nothing: lookups stop at the first one.
            if (parsed->sections.count(lower) != 0) {
                current = nullptr;
            } else {
                current = &parsed->sections[std::move(lower)];
                parsed->names.emplace_back(name);
            }
        } else if (current != nullptr && ParseKeyLine(line, &key, &value)) {
            current->try_emplace(AsciiLower(key), value);
        }
    }
    return parsed;
}

struct CacheEntry {
    FileStamp stamp;
    // Read when the file had been left alone long enough (see IsSettled).
    bool settled;
    std::shared_ptr<const ParsedProfile> parsed;
};

// Time stamps advance in ticks (a few milliseconds, two seconds on some file systems):
// a file changed again within the tick of its last change, in place, to the same size,
// looks unchanged even by its change time. A parse is therefore used again only when
// the file had not changed for this long before it was read.
constexpr long long kSettledNs = 2'000'000'000LL;

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool IsSettled(const FileStamp& stamp, long long readAtNs) {
    return readAtNs - std::max(stamp.modifiedNs, stamp.changedNs) >= kSettledNs;
}

std::mutex& CacheMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::unordered_map<std::string, CacheEntry>& Cache() {
    static auto* cache = new std::unordered_map<std::string, CacheEntry>;
    return *cache;
}

bool SameFile(const CacheEntry& e, const FileStamp& stamp) {
    return e.settled && e.stamp == stamp;
}

bool ReadAll(int fd, std::int64_t size, std::string* text) {
    text->clear();
    text->reserve(static_cast<std::size_t>(size));
    return ReadToEnd(fd, static_cast<std::size_t>(kMaxProfileBytes), *text);
}

// The parsed file, from the cache while the file is unchanged; null when it cannot
// be read.
std::shared_ptr<const ParsedProfile> Load(const std::string& path) {
    // An unchanged file costs one stat rather than an open, a stat and a close:
    // files are read key by key.
    const FileStamp current = StampOfFile(path);
    if (current.exists) {
        std::lock_guard<std::mutex> lock(CacheMutex());
        auto it = Cache().find(path);
        if (it != Cache().end() && SameFile(it->second, current)) {
            return it->second.parsed;
        }
    }
    // The identity is taken from the opened file, so the text parsed is the text
    // the cache entry describes even when the file is replaced meanwhile.
    const long long readAtNs = NowNs();
    UniqueFd file = OpenFile(path, kOpenRead);
    std::lock_guard<std::mutex> lock(CacheMutex());
    auto& cache = Cache();
    if (!file) {
        cache.erase(path);
        return nullptr;
    }
    const FileStamp stamp = StampOfFd(file.Get());
    if (!stamp.exists || stamp.size > kMaxProfileBytes) {
        cache.erase(path);
        return nullptr;
    }
    auto it = cache.find(path);
    if (it != cache.end() && SameFile(it->second, stamp)) return it->second.parsed;
    std::string text;
    bool ok = ReadAll(file.Get(), stamp.size, &text);
    file.Close();
    if (!ok) {
        cache.erase(path);
        return nullptr;
    }
    std::shared_ptr<const ParsedProfile> parsed = Parse(text);
    if (cache.size() >= kMaxCachedFiles && cache.count(path) == 0) {
        cache.clear();
    }
    cache[path] = CacheEntry{stamp, IsSettled(stamp, readAtNs), parsed};
    return parsed;
}

// The value; false when the section or key is missing.
bool Find(const ParsedProfile& parsed, const char* section, const char* key, std::string* value) {
    if (section == nullptr || key == nullptr) {
        return false;
    }
    auto s = parsed.sections.find(AsciiLower(TrimBlanks(section)));
    if (s == parsed.sections.end()) {
        return false;
    }
    auto k = s->second.find(AsciiLower(TrimBlanks(key)));
    if (k == s->second.end()) {
        return false;
    }
    *value = k->second;
    return true;
}

// The value; false when the file, section or key is missing.
bool Lookup(const char* section, const char* key, const char* path, std::string* value) {
    if (path == nullptr) {
        return false;
    }
    auto parsed = Load(ToNativePath(path));
    return parsed && Find(*parsed, section, key, value);
}

// ReadProfileString's result from a lookup's.
std::size_t CopyValue(bool found, std::string value, const char* defaultValue, char* buffer, std::size_t capacity) {
    if (!found) {
        value = defaultValue != nullptr ? defaultValue : "";
        // Trailing blanks of a default are dropped, as a value's are.
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.pop_back();
        }
    }
    std::size_t n = std::min(value.size(), capacity - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return n;
}

// ReadProfileInt's result from a lookup's.
int ToInt(bool found, const std::string& value, int defaultValue) {
    if (!found || value.empty()) {
        return defaultValue;
    }
    // Like atoi: optional sign, then digits; anything else ends the number.
    const char* p = value.c_str();
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    long long n = 0;
    while (*p >= '0' && *p <= '9') {
        n = n * 10 + (*p - '0');
        if (n > static_cast<long long>(INT_MAX) + 1) {
            n = static_cast<long long>(INT_MAX) + 1; // saturate, no overflow
        }
        ++p;
    }
    if (negative) {
        n = -n;
    }
    if (n > INT_MAX) {
        n = INT_MAX;
    }
    return static_cast<int>(n);
}

// Names that would change the file's structure are refused.
bool IsWritableName(const std::string& sectionName, const std::string& keyName) {
    return !sectionName.empty() && !keyName.empty() && sectionName.find_first_of("]\r\n") == std::string::npos &&
           keyName.find_first_of("=[\r\n") == std::string::npos && keyName[0] != ';';
}

// The text and permission bits of the file to change; *exists stays false (and the
// text empty) when it is missing. False when it cannot be changed: unreadable, not
// a regular file, too large, read-only, or not opened for another reason.
bool ReadForUpdate(const std::string& native, std::string* text, unsigned* mode, bool* exists) {
    UniqueFd fd = OpenFile(native, kOpenRead);
    if (!fd) {
        return errno == ENOENT;
    }
    const std::int64_t size = FdFileSize(fd.Get());
    bool ok = size >= 0 && size <= kMaxProfileBytes && ReadAll(fd.Get(), size, text);
    fd.Close();
    const unsigned permissions = QueryPath(native).permissions;
    if (!ok || (permissions & 0200) == 0) {
        return false;
    }
    *exists = true;
    *mode = permissions;
    return true;
}

// Whether a equals lower, a name already lowered, with A-Z taken as a-z.
bool EqualsLowered(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != lower[i]) {
            return false;
        }
    }
    return true;
}

// The text with the key set, keeping its byte order mark and its line ends ("\r\n"
// when any line has one). The key's first line in the first section of that name is
// rewritten (keeping the key as written there); a missing key goes after the
// section's last non-empty line, a missing section at the end. Every other line is
// copied as it is, from views into the text.
std::string WithKey(const std::string& text, const std::string& sectionName, const std::string& keyName, int value) {
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::vector<std::string_view> lines = SplitLines(text);
    const std::string wantSection = AsciiLower(sectionName);
    const std::string wantKey = AsciiLower(keyName);
    std::size_t sectionLine = std::string::npos;
    std::size_t insertAt = lines.size(); // where the new line goes (before this line)
    std::size_t replace = std::string::npos;
    std::string_view writtenKey = keyName;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name, k, v;
        if (ParseSectionLine(lines[i], &name)) {
            if (sectionLine != std::string::npos) {
                break; // the section ended without the key
            }
            if (EqualsLowered(name, wantSection)) {
                sectionLine = i;
                insertAt = i + 1;
            }
            continue;
        }
        if (sectionLine == std::string::npos) {
            continue;
        }
        if (ParseKeyLine(lines[i], &k, &v) && EqualsLowered(k, wantKey)) {
            replace = i;
            writtenKey = k;
            break;
        }
        if (!TrimBlanks(lines[i]).empty()) {
            insertAt = i + 1; // after the section's last non-empty line
        }
    }
    std::string entry(writtenKey);
    entry += "=";
    entry += std::to_string(value);
    if (sectionLine == std::string::npos) {
        entry = "[" + sectionName + "]" + eol + entry;
    }

    std::string out = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? "\xEF\xBB\xBF" : "";
    out.reserve(text.size() + entry.size() + 2 * eol.size() + 3);
    for (std::size_t i = 0; i <= lines.size(); ++i) {
        if (i == replace) {
            out += entry;
            out += eol;
            continue;
        }
        if (i == insertAt && replace == std::string::npos) {
            out += entry;
            out += eol;
        }
        if (i < lines.size()) {
            out += lines[i];
            out += eol;
        }
    }
    return out;
}

// A new file: created with the usual permissions; nothing to keep if the write
// fails.
bool WriteNewProfile(const std::string& native, const std::string& out) {
    UniqueFd fd = OpenFile(native, kOpenWrite | kOpenCreate | kOpenExclusive, 0666);
    if (!fd) {
        return false;
    }
    bool ok = WriteAll(fd.Get(), out.data(), out.size()) && SyncFd(fd.Get());
    ok = fd.Close() && ok;
    if (!ok) {
        DeleteFileEntry(native);
    }
    return ok;
}

} // namespace

std::size_t ReadProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                              std::size_t capacity, const char* path) {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    try {
        std::string value;
        bool found = Lookup(section, key, path, &value);
        return CopyValue(found, std::move(value), defaultValue, buffer, capacity);
    } catch (...) {
        buffer[0] = '\0';
        return 0;
    }
}

int ReadProfileInt(const char* section, const char* key, int defaultValue, const char* path) {
    try {
        std::string value;
        bool found = Lookup(section, key, path, &value);
        return ToInt(found, value, defaultValue);
    } catch (...) {
        return defaultValue;
    }
}

struct ProfileFile::Parsed {
    std::shared_ptr<const ParsedProfile> profile; // null: the file could not be read
};

ProfileFile::ProfileFile(const char* path) : m_parsed(std::make_unique<Parsed>()) {
    try {
        if (path != nullptr) {
            m_parsed->profile = Load(ToNativePath(path));
        }
    } catch (...) {
        m_parsed->profile.reset();
    }
}

ProfileFile ProfileFile::FromText(const std::string& text) {
    ProfileFile file(nullptr);
    try {
        if (text.size() <= static_cast<std::size_t>(kMaxProfileBytes)) {
            file.m_parsed->profile = Parse(text);
        }
    } catch (...) {
        file.m_parsed->profile.reset();
    }
    return file;
}

ProfileFile::ProfileFile(ProfileFile&&) noexcept = default;
ProfileFile::~ProfileFile() = default;

std::size_t ProfileFile::ReadString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                    std::size_t capacity) const {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    try {
        std::string value;
        bool found = m_parsed->profile && Find(*m_parsed->profile, section, key, &value);
        return CopyValue(found, std::move(value), defaultValue, buffer, capacity);
    } catch (...) {
        buffer[0] = '\0';
        return 0;
    }
}

int ProfileFile::ReadInt(const char* section, const char* key, int defaultValue) const {
    try {
        std::string value;
        bool found = m_parsed->profile && Find(*m_parsed->profile, section, key, &value);
        return ToInt(found, value, defaultValue);
    } catch (...) {
        return defaultValue;
    }
}

const std::vector<std::string>& ProfileFile::SectionNames() const {
    static const std::vector<std::string> none;
    return m_parsed->profile ? m_parsed->profile->names : none;
}

bool SetProfileIntInText(const std::string& text, const char* section, const char* key, int value, std::string& out) {
    if (section == nullptr || key == nullptr || text.size() > static_cast<std::size_t>(kMaxProfileBytes)) {
        return false;
    }
    const std::string sectionName(TrimBlanks(section));
    const std::string keyName(TrimBlanks(key));
    if (!IsWritableName(sectionName, keyName)) {
        return false;
    }
    try {
        out = WithKey(text, sectionName, keyName, value);
        return true;
    } catch (...) {
        return false;
    }
}

bool WriteProfileInt(const char* section, const char* key, int value, const char* path) {
    if (section == nullptr || key == nullptr || path == nullptr || path[0] == '\0') {
        return false;
    }
    try {
        std::string native = ToNativePath(path);
        // Write through a symbolic link to the file it names.
        native = ResolveLinks(native);

        std::lock_guard<std::mutex> lock(CacheMutex());
        Cache().erase(native);
        Cache().erase(ToNativePath(path));

        std::string text;
        unsigned mode = 0;
        bool exists = false;
        if (!ReadForUpdate(native, &text, &mode, &exists)) {
            return false;
        }
        std::string out;
        if (!SetProfileIntInText(text, section, key, value, out)) {
            return false;
        }
        if (!exists) {
            return WriteNewProfile(native, out);
        }
        // Replaced whole: a reader never sees half a file, and a failed write leaves
        // the old one as it was.
        return WriteFileAtomically(native, out.data(), out.size(), mode, true);
    } catch (...) {
        return false;
    }
}
