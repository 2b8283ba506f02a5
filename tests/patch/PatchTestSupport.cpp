/*
 * Gives the patch tests their scratch folders, generated inputs and ways to watch the engine at
 * work. A global environment first moves the whole program into a private temporary folder, and
 * the folder classes then work below it, each undoing its change when destroyed. The archive,
 * chunk and delta makers use real libraries and programs, so the engine's readers are checked
 * against independent writers. The current folder, the environment variables and the replacement
 * hook belong to the whole process, so tests that change them cannot overlap within one program.
 */
#include "PatchTestSupport.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <zip.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/AtomicFile.h"
#include "platform/Process.h"
#include "support/TestServers.h"

namespace fs = std::filesystem;

namespace patchtest {
namespace {
// The engine reads descriptions and manifests through one decrypted copy in the
// temporary folder; a private temporary folder keeps other test programs that run
// at the same time away from it. It is also the current folder, where the log goes
// unless a test enters a folder of its own.
class PrivateTempEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_dir = MakeTempDir("vqpatch-tmpdir-");
        if (!m_dir.empty()) {
            SetTestEnv("TMPDIR", m_dir);
            SetTestEnv("TMP", m_dir); // Windows' temporary folder
            // The old folder is noted before entering the new one, because TearDown must leave the
            // private folder before it removes it.
            m_previous = fs::current_path().string();
            fs::current_path(m_dir);
        }
    }
    void TearDown() override {
        std::error_code ec;
        if (!m_previous.empty()) fs::current_path(m_previous, ec);
        if (!m_dir.empty()) fs::remove_all(m_dir, ec);
    }

private:
    std::string m_dir, m_previous;
};
// The initialiser runs before main, which registers the environment in every program that links
// this code. GoogleTest takes ownership of the object, so nothing here deletes it.
[[maybe_unused]] auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PrivateTempEnvironment);
} // namespace

TempFolder::TempFolder() : m_path(MakeTempDir("vqpatch-")) {}

TempFolder::~TempFolder() {
    std::error_code ec;
    // An empty path means that no folder was made. The walk opens up each folder before increment
    // descends into it, and increment overwrites ec, so one failed permission change does not end
    // the walk.
    if (!m_path.empty()) {
        // Read-only files and folders must not stop the clean-up.
        for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_path, ec);
    }
}

// Creates the folder when it is absent. Nested objects must end in reverse order, and inside a
// TempFolder this one must end first, so that the folder is left before it is removed.
CurrentFolder::CurrentFolder(const std::string& path) {
    m_previous = fs::current_path().string();
    fs::create_directories(path);
    fs::current_path(path);
}

CurrentFolder::~CurrentFolder() {
    std::error_code ec;
    fs::current_path(m_previous, ec);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    return WriteTestFile(path, bytes);
}

std::string ReadFile(const std::string& path) {
    return ReadTestFile(path);
}

// Looks at the entry itself without following links, so a dangling link counts as existing. A path
// that cannot be examined counts as absent.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(Utf8Path(path), ec));
}

// A root that cannot be opened gives an empty map. Folders are told from files by the '/' at the
// end of their key, not by the "<dir>" value, which a file could also contain.
std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(Utf8Path(root), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Slashes between the names on every system, as the tests spell them.
        std::string name = PathUtf8(fs::relative(it->path(), Utf8Path(root)));
        std::replace(name.begin(), name.end(), '\\', '/');
        // The link test comes first because is_regular_file and is_directory follow links and
        // would record a link as the thing it points to.
        if (it->is_symlink())
            files[name] = "<link>";
        else if (it->is_regular_file())
            files[name] = ReadFile(PathUtf8(it->path()));
        else if (it->is_directory())
            files[name + "/"] = "<dir>";
    }
    return files;
}

void CopyTree(const std::string& from, const std::string& to) {
    // File by file through streams, which share a file that another handle writes:
    // the system's copy refuses such a file on Windows, and the tests copy folders
    // while the engine has files of them open.
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(Utf8Path(from))) {
        const fs::path target = Utf8Path(to) / fs::relative(entry.path(), Utf8Path(from));
        if (entry.is_directory()) {
            fs::create_directories(target);
        } else if (entry.is_symlink()) {
            fs::copy_symlink(entry.path(), target);
        } else if (entry.is_regular_file()) {
            // Whatever stands at the target goes first. Writing through a link left there could
            // change the file that it names.
            fs::remove(target);
            WriteFile(PathUtf8(target), ReadFile(PathUtf8(entry.path())));
        }
    }
}

// The result bounds the useful killAt values of KilledAtHookCall: when work makes 5 calls, 1 to 5
// each stop the child at a different point and 6 lets it finish.
int HookCalls(const std::function<void()>& work) {
    int calls = 0;
    SetReplacementHook([&calls](const std::string&) { ++calls; });
    work();
    SetReplacementHook(nullptr);
    return calls;
}

bool KilledAtHookCall(int killAt, const std::function<void()>& work) {
#ifdef _WIN32
    // No fork: the tests that kill a copy of themselves are POSIX's.
    static_cast<void>(killAt);
    static_cast<void>(work);
    return false;
#else
    // The child inherits a copy of unflushed stdio buffers, and its text would appear twice if
    // work flushed them there.
    std::fflush(nullptr);
    // Only the calling thread exists in the child, so work must start the threads it needs itself.
    // What work changes in memory is lost to the parent; only its files remain to be examined.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        int calls = 0;
        SetReplacementHook([&calls, killAt](const std::string&) {
            // SIGKILL cannot be caught, so no destructor or flush runs and the files stay as they
            // were at this call. Counting starts at 1, so killAt 0 kills nothing.
            if (++calls == killAt) ::kill(::getpid(), SIGKILL);
        });
        // After work the child leaves by _exit. Returning would let it carry on with the parent's
        // remaining tests and clean up the parent's temporary folders.
        work();
        ::_exit(0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    pid_t done = 0;
    // With WNOHANG, waitpid gives 0 while the child runs, its id once it has ended and -1 on an
    // error, so only 0 keeps the loop waiting.
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Still 0 means that the minute ran out. The child is killed and reaped here, and the answer
    // is false although this death is by SIGKILL too, because the hook did not cause it.
    if (done == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        return false;
    }
    return done == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
#endif
}

std::string Md5Sum(const std::string& path) {
    std::string out;
    if (RunHostProgram({"/usr/bin/md5sum", HostPath(path)}, &out) != 0) return {};
    // The sum is the first 32 characters of the output; the file name follows it. A failed run has
    // already returned an empty text.
    std::string hex = out.substr(0, 32);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return hex;
}

std::string Md5OfBytes(const std::string& bytes) {
    TempFolder temp;
    WriteFile(temp / "bytes", bytes);
    return Md5Sum(temp / "bytes");
}

// In each block of 64 bytes the first 40 repeat one letter and the last 24 are noise. With seed 21
// the first block has 'v' and the second 'w'. The state advances for every byte, letters included,
// so equal seeds give the same beginning at any size.
std::string Bytes(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Runs of repeated text with some noise: compressible, not trivially.
        s[i] = (i % 64 < 40) ? static_cast<char>('a' + (i / 64 + seed) % 26) : static_cast<char>(state >> 24);
    }
    return s;
}

namespace {
// Sets the method field of the named entries' local and central records: an entry of
// a method this system's libzip cannot write is written stored and marked so.
bool MarkMethods(const std::string& path, const std::map<std::string, int>& methods) {
    std::string bytes = ReadFile(path);
    auto le16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) |
                                        static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    int marked = 0;
    // Finds the records by their signatures instead of walking the directory. The 46 bytes of a
    // central record's fixed part bound the loop, so the fixed fields of either kind can be read
    // without leaving the buffer.
    for (std::size_t at = 0; at + 46 <= bytes.size(); ++at) {
        const bool local = bytes.compare(at, 4, "PK\x03\x04") == 0;
        const bool central = bytes.compare(at, 4, "PK\x01\x02") == 0;
        if (!local && !central) continue;
        const std::size_t nameAt = at + (local ? 30 : 46);
        const std::size_t nameLength = le16(at + (local ? 26 : 28));
        // A signature that turns up by chance inside packed data can announce a name running past
        // the end, or one that is not in the map; both are passed over.
        if (nameAt + nameLength > bytes.size()) continue;
        const auto found = methods.find(bytes.substr(nameAt, nameLength));
        if (found == methods.end()) continue;
        const std::size_t methodAt = at + (local ? 8 : 10);
        // The field is little-endian, low byte first: method 14 becomes the bytes 14 and 0.
        bytes[methodAt] = static_cast<char>(found->second & 0xFF);
        bytes[methodAt + 1] = static_cast<char>(found->second >> 8);
        ++marked;
    }
    // Each name must turn up exactly twice, once locally and once centrally, so 3 methods need 6
    // marks. With another count the file is left as it was.
    return marked == static_cast<int>(2 * methods.size()) && WriteFile(path, bytes);
}
} // namespace

bool MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    std::map<std::string, int> marked;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    bool ok = true;
    for (const ZipEntry& e : entries) {
        zip_int64_t index;
        if (e.folder) {
            index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The source refers to the entry's bytes without copying them, and libzip reads them
            // in zip_close, so entries must stay unchanged until then.
            zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
            if (!source) {
                ok = false;
                break;
            }
            index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
            // A successful zip_file_add hands the source to the archive; after a failed one it is
            // still ours to free.
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) {
            ok = false;
            break;
        }
        int method = e.method;
        if (method >= 0 && !zip_compression_method_supported(method, 1)) {
            marked[e.name] = method;
            method = ZIP_CM_STORE;
        }
        if (method >= 0 && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0) != 0)
            ok = false;
        // The upper 16 bits of the external attributes hold the Unix mode, here the symbolic link
        // type 0120000 with permissions 0777.
        if (e.symlink && zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                                          static_cast<zip_uint32_t>(0120777) << 16) != 0)
            ok = false;
    }
    if (!ok) {
        zip_discard(archive);
        return false;
    }
    // The archive's bytes reach the disk in zip_close, so the method fields can be marked only
    // after it.
    return zip_close(archive) == 0 && (marked.empty() || MarkMethods(path, marked));
}

std::string Le32(std::uint32_t v) {
    std::string s(4, '\0');
    // Lowest byte first: 300, which is 0x12C, becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string LzmaChunk(const std::string& data) {
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Leaves room for data that grows when packed: 1000 bytes get a buffer of 5596, and empty data
    // still gets 4096.
    std::string packed(data.size() + data.size() / 2 + 4096, '\0');
    std::size_t pos = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                               reinterpret_cast<std::uint8_t*>(packed.data()), &pos, packed.size()) != LZMA_OK)
        return {};
    std::uint8_t props[5];
    if (lzma_properties_encode(&filters[0], props) != LZMA_OK) return {};
    packed.resize(pos);
    // The header takes 4 + 4 + 4 + 5 = 17 bytes: mark, unpacked size, chunk size and properties.
    // The chunk size counts the header too, so 100 packed bytes are announced as 117. The raw
    // encoder writes no properties, hence the separate five bytes.
    return "LZMA" + Le32(static_cast<std::uint32_t>(data.size())) + Le32(static_cast<std::uint32_t>(17 + pos)) +
           std::string(reinterpret_cast<const char*>(props), 5) + packed;
}

bool XdeltaEncode(const std::string& oldPath, const std::string& newPath, const std::string& deltaPath) {
    return RunProcess("xdelta3", {"-e", "-f", "-s", oldPath, newPath, deltaPath}) == 0;
}

// The name is resolved at the moment of the call, so the caller must still be in the folder where
// the engine logged.
std::string LogText() {
    return ReadFile("Launch.log");
}

RecordingWindow::RecordingWindow() {
    m_loop.Call([this] {
        m_window = std::make_unique<Window>(m_loop, [this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            Note note;
            note.msg = msg;
            note.wParam = w;
            note.lParam = l;
            // For these messages lParam is a pointer, to a text here and to four counts below.
            // Both are copied at once, because the notes are read later, when the sender may have
            // reused the memory.
            if (msg == 17676 || msg == 17684) note.text = reinterpret_cast<const char*>(l);
            if (msg == 17673 || msg == 17682) {
                const auto* counts = reinterpret_cast<const std::int32_t*>(l);
                note.counts.assign(counts, counts + 4);
            }
            {
                // The lock ends before the hook is called, so a hook may call Notes(), which takes
                // the same mutex, without a deadlock.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_notes.push_back(note);
            }
            if (m_hook) m_hook(note);
            return 0;
        });
    });
}

// The window goes first, while the loop can still run the call. Left to the members' own
// destruction, it would outlive the mutex and the notes that its handler uses.
RecordingWindow::~RecordingWindow() {
    m_loop.Call([this] { m_window.reset(); });
    m_loop.Quit();
}

// Returns a copy made under the lock, since the window's thread may add notes while the caller
// reads.
std::vector<Note> RecordingWindow::Notes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notes;
}

} // namespace patchtest
