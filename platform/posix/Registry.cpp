#include "platform/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/AtomicFile.h"
#include "platform/FileIo.h"
#include "platform/Text.h"

// The store is a text file:
//
//   VQREGISTRY 1
//   K <tab> CU|LM <tab> key path
//   V <tab> CU|LM <tab> key path <tab> value name <tab> N|T|B <tab> data
//
// Fields are percent-escaped (every byte below 0x20, '%' and 0x7f), numbers are
// decimal, binary data is hexadecimal. Key paths use backslashes between names;
// key and value names match without regard to case.

namespace {

constexpr const char* kHeader = "VQREGISTRY 1";
constexpr std::size_t kMaxStoreBytes = 16u << 20;
constexpr std::size_t kMaxValueBytes = 1u << 20;

std::string Escape(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if (c < 0x20 || c == '%' || c == 0x7f) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool Unescape(const std::string& s, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            *out += s[i];
            continue;
        }
        if (i + 2 >= s.size()) {
            return false;
        }
        int hi = HexDigitValue(s[i + 1]);
        int lo = HexDigitValue(s[i + 2]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        *out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

struct Key {
    std::string path; // as first written
    bool explicitKey = false;
    std::map<std::string, std::pair<std::string, RegistryValue>> values; // lower name -> (name, value)
};

// (root, lower-case key path) -> key.
using Store = std::map<std::pair<int, std::string>, Key>;

enum class LoadResult { Missing, Loaded, Corrupt };

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

bool ParseRoot(const std::string& s, int* root) {
    if (s == "CU") {
        *root = 0;
    } else if (s == "LM") {
        *root = 1;
    } else {
        return false;
    }
    return true;
}

bool ParseValue(const std::string& type, const std::string& data, RegistryValue* value) {
    if (type == "N") {
        if (data.empty() || data.size() > 10) {
            return false;
        }
        unsigned long long n = 0;
        for (char c : data) {
            if (c < '0' || c > '9') {
                return false;
            }
            n = n * 10 + static_cast<unsigned>(c - '0');
        }
        if (n > 0xFFFFFFFFull) {
            return false;
        }
        value->type = RegistryValue::Type::Number;
        value->number = static_cast<std::uint32_t>(n);
        return true;
    }
    if (type == "T") {
        value->type = RegistryValue::Type::Text;
        return Unescape(data, &value->text);
    }
    if (type == "B") {
        if (data.size() % 2 != 0) {
            return false;
        }
        value->type = RegistryValue::Type::Binary;
        value->bytes.clear();
        for (std::size_t i = 0; i < data.size(); i += 2) {
            int hi = HexDigitValue(data[i]);
            int lo = HexDigitValue(data[i + 1]);
            if (hi < 0 || lo < 0) {
                return false;
            }
            value->bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
        }
        return true;
    }
    return false;
}

std::string RootName(int root) {
    return root == 0 ? "CU" : "LM";
}

// An unreadable or damaged store reads as empty; lines that cannot be understood
// are skipped, so one damaged line does not cost the other values.
LoadResult Load(const std::string& path, Store* store) {
    store->clear();
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return errno == ENOENT ? LoadResult::Missing : LoadResult::Corrupt;
    }
    std::string text;
    const bool ok = ReadToEnd(fd.Get(), kMaxStoreBytes, text);
    if (!ok) {
        return LoadResult::Corrupt;
    }
    std::size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = (end == std::string::npos) ? text.size() : end + 1;
        if (first) {
            if (line != kHeader) {
                store->clear();
                return LoadResult::Corrupt;
            }
            first = false;
            continue;
        }
        std::vector<std::string> f = SplitTabs(line);
        int root = 0;
        std::string keyPath;
        if (f.size() < 3 || !ParseRoot(f[1], &root) || !Unescape(f[2], &keyPath)) {
            continue;
        }
        keyPath = NormalizeRegistryKey(keyPath);
        if (f[0] == "K" && f.size() == 3) {
            Key& key = (*store)[{root, AsciiLower(keyPath)}];
            if (key.path.empty()) {
                key.path = keyPath;
            }
            key.explicitKey = true;
        } else if (f[0] == "V" && f.size() == 6) {
            std::string name;
            RegistryValue value;
            if (!Unescape(f[3], &name) || !ParseValue(f[4], f[5], &value)) {
                continue;
            }
            Key& key = (*store)[{root, AsciiLower(keyPath)}];
            if (key.path.empty()) {
                key.path = keyPath;
            }
            key.values.emplace(AsciiLower(name), std::make_pair(name, value));
        }
    }
    if (first) {
        return LoadResult::Corrupt; // empty file: not a store this code wrote
    }
    return LoadResult::Loaded;
}

std::string Serialize(const Store& store) {
    static const char* hex = "0123456789abcdef";
    std::string out = kHeader;
    out += '\n';
    for (const auto& [id, key] : store) {
        const std::string prefix = RootName(id.first) + "\t" + Escape(key.path);
        if (key.explicitKey || key.values.empty()) {
            out += "K\t" + prefix + "\n";
        }
        for (const auto& [lower, named] : key.values) {
            const RegistryValue& v = named.second;
            out += "V\t" + prefix + "\t" + Escape(named.first) + "\t";
            switch (v.type) {
            case RegistryValue::Type::Number: out += "N\t" + std::to_string(v.number); break;
            case RegistryValue::Type::Text: out += "T\t" + Escape(v.text); break;
            case RegistryValue::Type::Binary:
                out += "B\t";
                for (unsigned char b : v.bytes) {
                    out += hex[b >> 4];
                    out += hex[b & 15];
                }
                break;
            }
            out += '\n';
        }
    }
    return out;
}

bool MakeParentFolders(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') {
            continue;
        }
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    return true;
}

// Temporary file and rename: the store on disk is always either the old or the new
// whole file, and only its owner can read it.
bool Save(const std::string& path, const Store& store) {
    if (!MakeParentFolders(path)) {
        return false;
    }
    const std::string text = Serialize(store);
    return WriteFileAtomically(path, text.data(), text.size(), 0600, true);
}

std::string StorePath() {
    if (const char* file = std::getenv("VQ_REGISTRY_FILE"); file != nullptr && file[0] != '\0') {
        return file;
    }
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        config = xdg;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
            home = h;
        } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
            home = pw->pw_dir;
        }
        if (home.empty()) {
            return {};
        }
        config = home + "/.config";
    }
    return config + "/quorventide/registry.db";
}

std::mutex& StoreMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

// Serialises writers across processes (two launcher copies may run at once). A
// lock that cannot be had within two seconds is not waited for any longer.
class FileLock {
public:
    explicit FileLock(const std::string& storePath) {
        if (!MakeParentFolders(storePath)) {
            return;
        }
        m_fd = open((storePath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            return;
        }
        for (int i = 0; i < 200; ++i) {
            if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FileLock() {
        if (m_fd >= 0) {
            close(m_fd); // releases the lock
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd = -1;
};

// Loads the store for a change; a damaged store is kept aside (".corrupt") before
// it is replaced, so nothing in it is lost for good.
bool LoadForChange(const std::string& path, Store* store) {
    LoadResult r = Load(path, store);
    if (r == LoadResult::Corrupt) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            if (rename(path.c_str(), (path + ".corrupt").c_str()) != 0) {
                return false;
            }
        }
        store->clear();
    }
    return true;
}

int RootIndex(RegistryRoot root) {
    return root == RegistryRoot::CurrentUser ? 0 : 1;
}

// One change of the store, under the thread and the file lock: load (which says
// whether the change may go on), change (false: nothing to save), save.
template <typename LoadStep, typename ChangeStep>
bool ChangeStore(LoadStep&& load, ChangeStep&& change) {
    const std::string path = StorePath();
    if (path.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(StoreMutex());
    FileLock fileLock(path);
    Store store;
    if (!load(path, &store) || !change(store)) {
        return false;
    }
    return Save(path, store);
}

} // namespace

std::optional<RegistryValue> RegistryRead(RegistryRoot root, const std::string& keyPath, const std::string& valueName) {
    try {
        const std::string path = StorePath();
        if (path.empty()) {
            return std::nullopt;
        }
        std::lock_guard<std::mutex> lock(StoreMutex());
        Store store;
        Load(path, &store);
        auto key = store.find({RootIndex(root), AsciiLower(NormalizeRegistryKey(keyPath))});
        if (key == store.end()) {
            return std::nullopt;
        }
        auto value = key->second.values.find(AsciiLower(valueName));
        if (value == key->second.values.end()) {
            return std::nullopt;
        }
        return value->second.second;
    } catch (...) {
        return std::nullopt;
    }
}

bool RegistryWrite(RegistryRoot root, const std::string& keyPath, const std::string& valueName,
                   const RegistryValue& value) {
    try {
        const std::string normalized = NormalizeRegistryKey(keyPath);
        if (normalized.empty() || value.text.size() > kMaxValueBytes || value.bytes.size() > kMaxValueBytes) {
            return false;
        }
        return ChangeStore(LoadForChange, [&](Store& store) {
            Key& key = store[{RootIndex(root), AsciiLower(normalized)}];
            if (key.path.empty()) {
                key.path = normalized;
            }
            key.explicitKey = true;
            RegistryValue stored;
            stored.type = value.type;
            switch (value.type) {
            case RegistryValue::Type::Number: stored.number = value.number; break;
            case RegistryValue::Type::Text: stored.text = value.text; break;
            case RegistryValue::Type::Binary: stored.bytes = value.bytes; break;
            }
            auto it = key.values.find(AsciiLower(valueName));
            if (it != key.values.end()) {
                it->second.second = stored;
            } else {
                key.values.emplace(AsciiLower(valueName), std::make_pair(valueName, stored));
            }
            return true;
        });
    } catch (...) {
        return false;
    }
}

bool RegistryDeleteValue(RegistryRoot root, const std::string& keyPath, const std::string& valueName) {
    try {
        const auto loaded = [](const std::string& path, Store* store) {
            return Load(path, store) == LoadResult::Loaded;
        };
        return ChangeStore(loaded, [&](Store& store) {
            auto key = store.find({RootIndex(root), AsciiLower(NormalizeRegistryKey(keyPath))});
            if (key == store.end() || key->second.values.erase(AsciiLower(valueName)) == 0) {
                return false;
            }
            key->second.explicitKey = true; // the key stays, as an emptied key does
            return true;
        });
    } catch (...) {
        return false;
    }
}

std::vector<std::string> RegistrySubKeys(RegistryRoot root, const std::string& keyPath) {
    std::vector<std::string> names;
    try {
        const std::string path = StorePath();
        if (path.empty()) {
            return names;
        }
        std::lock_guard<std::mutex> lock(StoreMutex());
        Store store;
        Load(path, &store);
        const std::string parent = AsciiLower(NormalizeRegistryKey(keyPath));
        const std::string prefix = parent.empty() ? "" : parent + "\\";
        std::set<std::string> seen;
        for (const auto& [id, key] : store) {
            if (id.first != RootIndex(root) || id.second.size() <= prefix.size() ||
                id.second.compare(0, prefix.size(), prefix) != 0) {
                continue;
            }
            std::size_t end = id.second.find('\\', prefix.size());
            std::string lowerChild =
                id.second.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
            if (seen.insert(lowerChild).second) {
                // The name as written; the key path keeps the spelling of its first write.
                std::size_t depth = prefix.size();
                std::string child = key.path.substr(depth, lowerChild.size());
                names.push_back(child);
            }
        }
    } catch (...) {
        names.clear();
    }
    return names;
}

bool RegistryStoreDamaged() {
    try {
        const std::string path = StorePath();
        if (path.empty()) {
            return false;
        }
        std::lock_guard<std::mutex> lock(StoreMutex());
        Store store;
        return Load(path, &store) == LoadResult::Corrupt;
    } catch (...) {
        return true;
    }
}
