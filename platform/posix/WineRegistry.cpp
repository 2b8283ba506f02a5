#include "platform/WineRegistry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/FileIo.h"
#include "platform/FileStamp.h"
#include "platform/Process.h"
#include "platform/Text.h"

// The prefix's files are wine's registry saved as text:
//
//   WINE REGISTRY Version 2
//   ;; All keys relative to \\Machine
//   #arch=win64
//
//   [Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{...}] 1700000000
//   #time=1d9f0c6a1b2c3d4
//   @="default value"
//   "DisplayName"="Microsoft Visual C++ 2013 Redistributable (x64) - 12.0.30501"
//   "Version"=dword:0c00763e
//   "deviceid_h1602965840"=hex:55,4e,49,54,59,50,43,02,<backslash>
//     30,31,00                       (a long value goes on after a backslash)
//   "Path"=str(2):"%SystemRoot%\\system32"
//
// Names and strings are escaped as C strings ("\\", "\"", "\n", octal, and "\x"
// with up to four hexadecimal digits for one UTF-16 unit); long hex values go on
// over lines that end with a backslash.

namespace {

constexpr std::size_t kMaxHiveBytes = 256u << 20;
constexpr int kRegAddTimeoutMs = 60000; // the first start of wine sets up its prefix

struct Key {
    std::string path;                                                    // as spelled in the file
    std::map<std::string, std::pair<std::string, RegistryValue>> values; // lower name -> (name, value)
};
using Hive = std::map<std::string, Key>; // lower key path -> key

// UTF-16 units to UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

// One character of the file at text[*i] appended as UTF-16: raw UTF-8, or a byte
// that does not begin a whole UTF-8 sequence, taken as Latin-1.
void TakeRawChar(const std::string& text, std::size_t* i, std::u16string& out) {
    const auto b = static_cast<unsigned char>(text[*i]);
    const int extra = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : 0;
    char32_t cp = b & (0x3F >> extra);
    bool whole = extra > 0 && *i + extra < text.size();
    for (int k = 1; whole && k <= extra; ++k) {
        const auto c = static_cast<unsigned char>(text[*i + k]);
        whole = (c & 0xC0) == 0x80;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (!whole) {
        out += static_cast<char16_t>(b);
        ++*i;
        return;
    }
    *i += static_cast<std::size_t>(extra) + 1;
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// An escaped name or string starting at text[*i] and ending before the first
// unescaped terminator, which *i is left on. False when the line ends first.
bool ParseEscaped(const std::string& text, std::size_t* i, char terminator, std::string* result) {
    std::u16string units;
    while (*i < text.size() && text[*i] != terminator) {
        if (text[*i] != '\\') {
            TakeRawChar(text, i, units);
            continue;
        }
        if (++*i >= text.size()) return false;
        const char c = text[*i];
        if (c == 'x') {
            unsigned value = 0;
            int digits = 0;
            while (digits < 4 && *i + 1 < text.size() && HexDigitValue(text[*i + 1]) >= 0) {
                value = value * 16 + static_cast<unsigned>(HexDigitValue(text[++*i]));
                ++digits;
            }
            units += static_cast<char16_t>(digits > 0 ? value : 'x');
            ++*i;
        } else if (c >= '0' && c <= '7') {
            unsigned value = static_cast<unsigned>(c - '0');
            for (int digits = 1; digits < 3 && *i + 1 < text.size() && text[*i + 1] >= '0' && text[*i + 1] <= '7';
                 ++digits) {
                value = value * 8 + static_cast<unsigned>(text[++*i] - '0');
            }
            units += static_cast<char16_t>(value);
            ++*i;
        } else {
            static const std::string from = "abtnvfre";
            static const char16_t to[] = {7, 8, 9, 10, 11, 12, 13, 27};
            const std::size_t k = from.find(c);
            units += k == std::string::npos ? static_cast<char16_t>(static_cast<unsigned char>(c)) : to[k];
            ++*i;
        }
    }
    if (*i >= text.size()) return false;
    *result = Utf16ToUtf8(units);
    return true;
}

// "55,4e,00" (blanks allowed around the commas, a trailing comma) to bytes; false
// on anything else.
bool ParseHexBytes(const std::string& data, std::vector<unsigned char>* bytes) {
    bytes->clear();
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < data.size() && IsCSpace(data[i])) ++i;
    };
    for (;;) {
        skipBlanks();
        if (i == data.size()) return true;
        const int hi = HexDigitValue(data[i]);
        if (hi < 0) return false;
        const int lo = i + 1 < data.size() ? HexDigitValue(data[i + 1]) : -1;
        bytes->push_back(static_cast<unsigned char>(lo < 0 ? hi : hi * 16 + lo));
        i += lo < 0 ? 1 : 2;
        skipBlanks();
        if (i == data.size()) return true;
        if (data[i] != ',') return false;
        ++i;
    }
}

std::string Utf16LeBytesToUtf8(const std::vector<unsigned char>& bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    }
    return Utf16ToUtf8(units);
}

// The data after "=": false when it is of no form understood here.
bool ParseData(const std::string& data, RegistryValue* value) {
    std::size_t i = 0;
    if (data.compare(0, 4, "str(") == 0) {
        i = data.find("):");
        if (i == std::string::npos) return false;
        i += 2;
    }
    if (i < data.size() && data[i] == '"') {
        ++i;
        value->type = RegistryValue::Type::Text;
        return ParseEscaped(data, &i, '"', &value->text);
    }
    if (i != 0) return false;
    if (data.compare(0, 6, "dword:") == 0) {
        const std::string digits(TrimBlanks(std::string_view(data).substr(6)));
        if (digits.empty() || digits.size() > 8) return false;
        std::uint32_t n = 0;
        for (char c : digits) {
            const int d = HexDigitValue(c);
            if (d < 0) return false;
            n = n * 16 + static_cast<std::uint32_t>(d);
        }
        value->type = RegistryValue::Type::Number;
        value->number = n;
        return true;
    }
    std::uint32_t kind = 3; // plain "hex:" is raw bytes; a type takes up to eight digits
    std::size_t colon = 0;
    if (data.compare(0, 4, "hex:") == 0) {
        colon = 3;
    } else if (data.compare(0, 4, "hex(") == 0) {
        const std::size_t close = data.find("):", 4);
        if (close == std::string::npos || close == 4 || close > 12) return false;
        kind = 0;
        for (std::size_t k = 4; k < close; ++k) {
            const int d = HexDigitValue(data[k]);
            if (d < 0) return false;
            kind = kind * 16 + static_cast<std::uint32_t>(d);
        }
        colon = close + 1;
    } else {
        return false;
    }
    std::vector<unsigned char> bytes;
    if (!ParseHexBytes(data.substr(colon + 1), &bytes)) return false;
    if (kind == 1 || kind == 2 || kind == 7) {
        value->type = RegistryValue::Type::Text;
        value->text = Utf16LeBytesToUtf8(bytes);
    } else if (kind == 4 && bytes.size() == 4) {
        value->type = RegistryValue::Type::Number;
        value->number = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                        (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    } else {
        value->type = RegistryValue::Type::Binary;
        value->bytes = std::move(bytes);
    }
    return true;
}

// A line that cannot be understood is skipped, as is a value outside any key.
Hive ParseHive(const std::string& text) {
    Hive hive;
    Key* current = nullptr;
    std::size_t pos = 0;
    auto nextLine = [&](std::string* line) {
        if (pos >= text.size()) return false;
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        *line = text.substr(pos, end - pos);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        pos = end + 1;
        return true;
    };
    std::string line;
    while (nextLine(&line)) {
        if (line.empty()) continue;
        if (line[0] == '[') {
            std::size_t i = 1;
            std::string name;
            current = nullptr;
            if (!ParseEscaped(line, &i, ']', &name)) continue;
            const std::string path = NormalizeRegistryKey(name);
            if (path.empty()) continue;
            Key& key = hive[AsciiLower(path)];
            if (key.path.empty()) key.path = path;
            current = &key;
            continue;
        }
        if (line[0] != '"' && line[0] != '@') continue; // comments, "#time=" and the like
        std::string name;
        std::size_t i = 1;
        if (line[0] == '"') {
            if (!ParseEscaped(line, &i, '"', &name)) continue;
            ++i;
        }
        if (i >= line.size() || line[i] != '=') continue;
        std::string data = line.substr(i + 1);
        // A hex value goes on over lines ending with a backslash.
        while (!data.empty() && data.back() == '\\' && data.compare(0, 3, "hex") == 0) {
            data.pop_back();
            std::string more;
            if (!nextLine(&more)) break;
            data += TrimBlanks(more);
        }
        RegistryValue value;
        if (current == nullptr || !ParseData(data, &value)) continue;
        current->values[AsciiLower(name)] = {name, value};
    }
    return hive;
}

struct CachedHive {
    FileStamp stamp;
    std::shared_ptr<const Hive> hive;
};

// Values written through "reg add" this run, until the file changes: wine saves
// its registry files a few seconds after the last change, not at once.
struct Written {
    FileStamp fileAtWrite;
    RegistryValue value;
};

struct State {
    std::mutex lock;
    std::map<std::string, CachedHive> hives;                                      // file path -> parsed
    std::map<std::tuple<std::string, std::string, std::string>, Written> written; // (file, lower key, lower name)
};

State& GetState() {
    static State* state = new State;
    return *state;
}

std::string HiveFile(RegistryRoot root) {
    const std::string prefix = WinePrefixFolder();
    if (prefix.empty()) return {};
    return prefix + (root == RegistryRoot::LocalMachine ? "/system.reg" : "/user.reg");
}

// The parsed file (re-read only when it changed); empty when missing or unreadable.
std::shared_ptr<const Hive> LoadHive(State& state, const std::string& file) {
    const FileStamp stamp = StampOfFile(file);
    auto it = state.hives.find(file);
    if (it != state.hives.end() && it->second.stamp == stamp) return it->second.hive;
    std::string text;
    auto hive = std::make_shared<const Hive>(
        stamp.exists && ReadFileLimited(file, kMaxHiveBytes, text) ? ParseHive(text) : Hive());
    state.hives[file] = {stamp, hive};
    return hive;
}

std::string HexText(const std::vector<unsigned char>& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

} // namespace

std::string WinePrefixFolder() {
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix != nullptr && prefix[0] != '\0') {
        std::string folder = prefix;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    std::string home;
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
        home = pw->pw_dir;
    }
    return home.empty() ? std::string() : home + "/.wine";
}

std::optional<RegistryValue> WineRegistryRead(RegistryRoot root, const std::string& keyPath,
                                              const std::string& valueName) {
    try {
        const std::string file = HiveFile(root);
        if (file.empty()) return std::nullopt;
        const std::string lowerKey = AsciiLower(NormalizeRegistryKey(keyPath));
        const std::string lowerName = AsciiLower(valueName);
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.lock);
        auto written = state.written.find({file, lowerKey, lowerName});
        if (written != state.written.end()) {
            if (written->second.fileAtWrite == StampOfFile(file)) return written->second.value;
            state.written.erase(written); // wine has saved since: its file is the truth
        }
        std::shared_ptr<const Hive> hive = LoadHive(state, file);
        auto key = hive->find(lowerKey);
        if (key == hive->end()) return std::nullopt;
        auto value = key->second.values.find(lowerName);
        if (value == key->second.values.end()) return std::nullopt;
        return value->second.second;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<std::string> WineRegistrySubKeys(RegistryRoot root, const std::string& keyPath) {
    std::vector<std::string> names;
    try {
        const std::string file = HiveFile(root);
        if (file.empty()) return names;
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.lock);
        std::shared_ptr<const Hive> hive = LoadHive(state, file);
        const std::string parent = AsciiLower(NormalizeRegistryKey(keyPath));
        const std::string prefix = parent.empty() ? "" : parent + "\\";
        std::set<std::string> seen;
        for (auto it = hive->lower_bound(prefix); it != hive->end(); ++it) {
            const std::string& lower = it->first;
            if (lower.compare(0, prefix.size(), prefix) != 0) break;
            if (lower.size() <= prefix.size()) continue;
            const std::size_t end = lower.find('\\', prefix.size());
            const std::size_t length = (end == std::string::npos ? lower.size() : end) - prefix.size();
            if (seen.insert(lower.substr(prefix.size(), length)).second) {
                names.push_back(it->second.path.substr(prefix.size(), length));
            }
        }
    } catch (...) {
        names.clear();
    }
    return names;
}

bool WineRegistryWrite(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                       const RegistryValue& value) {
    try {
        const std::string file = HiveFile(root);
        const std::string key = NormalizeRegistryKey(keyPath);
        if (file.empty() || key.empty()) return false;
        // wine's "reg add" takes a value on one line and a text up to its first zero.
        auto unfit = [](const std::string& s) {
            return s.find_first_of(std::string("\0\r\n", 3)) != std::string::npos;
        };
        if (unfit(key) || unfit(valueName)) return false;
        std::string type;
        std::string data;
        switch (value.type) {
        case RegistryValue::Type::Number: {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(value.number));
            type = "REG_DWORD";
            data = hex;
            break;
        }
        case RegistryValue::Type::Text:
            if (unfit(value.text)) return false;
            type = "REG_SZ";
            data = value.text;
            break;
        case RegistryValue::Type::Binary:
            type = "REG_BINARY";
            data = HexText(value.bytes);
            break;
        }
        std::vector<std::string> args = {"reg", "add",
                                         (root == RegistryRoot::LocalMachine ? "HKLM\\" : "HKCU\\") + key};
        if (valueName.empty()) {
            args.push_back("/ve");
        } else {
            args.push_back("/v");
            args.push_back(valueName);
        }
        for (const std::string& part : {std::string("/t"), type, std::string("/d"), data, std::string("/f")}) {
            args.push_back(part);
        }
        std::string errors;
        if (RunProcess("wine", args, &errors, kRegAddTimeoutMs) != 0) return false;
        State& state = GetState();
        std::lock_guard<std::mutex> lock(state.lock);
        state.written[{file, AsciiLower(key), AsciiLower(valueName)}] = {StampOfFile(file), value};
        return true;
    } catch (...) {
        return false;
    }
}
